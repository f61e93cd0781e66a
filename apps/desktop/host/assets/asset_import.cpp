#include "veltrim/host/assets/asset_import.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include "veltrim/host/assets/base64.hpp"
#include "veltrim/host/command_interface.hpp"
#include "veltrim/platform-runtime/asset_assignment.hpp"
#include "veltrim/support/file_descriptor.hpp"
#include "veltrim/support/ids.hpp"
#include "veltrim/support/text.hpp"

namespace veltrim::host {

namespace fs = std::filesystem;
namespace runtime = platform_runtime;

namespace {

// The page refuses a file over the largest import before sending it, and the window layer
// bounds a call by it: both know it from the command interface.
static_assert(largest_import_bytes == runtime::video_size_limit &&
              runtime::video_size_limit >= runtime::image_size_limit);

constexpr std::size_t kStemLimit = 40;
constexpr int kCollisionCounters = 16;

std::string_view extension_for(std::string_view mime) {
    if (mime == "image/png") return "png";
    if (mime == "image/jpeg") return "jpg";
    if (mime == "image/gif") return "gif";
    if (mime == "image/webp") return "webp";
    if (mime == "video/mp4") return "mp4";
    return "webm";  // the header test knows no other type
}

// A refusal's words filled in one pass, so that a name holding "{size}" stays as it is; a
// long name is described, not repeated.
std::string filled(std::string_view words, std::string_view name, std::uint64_t limit = 0,
                   std::uint64_t size = 0) {
    std::string text;
    while (!words.empty()) {
        const std::size_t open = words.find('{');
        text.append(words.substr(0, open));
        if (open == std::string_view::npos) break;
        const std::size_t close = words.find('}', open);
        if (close == std::string_view::npos) {
            text.append(words.substr(open));
            break;
        }
        const std::string_view field = words.substr(open, close + 1 - open);
        if (field == "{limit}") text += std::to_string(limit);
        if (field == "{name}") text += support::echoed(name);
        if (field == "{size}") text += std::to_string(size);
        words.remove_prefix(close + 1);
    }
    return text;
}

// The refusal an import of this text ends in, told without decoding it, for a text that
// would be refused; nothing for one that may be stored, which is decoded as ever. Texts
// whose bytes cannot pass the smallest limit are left to the decoder: they are small.
std::optional<std::string> refusal_before_decoding(std::string_view name, std::string_view base64) {
    if ((base64.size() + 3) / 4 * 3 <= runtime::image_size_limit) return std::nullopt;
    // Its first whole groups decide its type; its length and padding its size.
    const auto head_of = [&] { return decode_base64_strict(base64.substr(0, 24)); };
    const auto mime_of = [](const std::string& head) -> std::optional<std::string_view> {
        const auto mime =
            runtime::sniff_media_type(std::string_view(head).substr(0, runtime::media_header_size));
        if (!mime) return std::nullopt;
        return *mime;
    };
    if (base64.size() % 4 == 0) {
        const auto head = head_of();
        const auto mime = head ? mime_of(*head) : std::nullopt;
        if (mime && base64_decoded_size(base64) <= runtime::media_size_limit(*mime))
            return std::nullopt;
    }
    // Refused either way: for the reason the whole text gives, checked but not decoded.
    if (auto invalid = base64_strict_refusal(base64))
        return "素材内容不是合法的 base64：" + *invalid;
    const auto mime = mime_of(*head_of());
    if (!mime) return format_asset_error(AssetError{AssetError::Unsupported{std::string(name)}});
    return filled(too_large_words, name, runtime::media_size_limit(*mime),
                  base64_decoded_size(base64));
}

// The stem of the owner's file name. The name may carry the folders it came from,
// with either separator; only the last component counts, cut before its last dot.
std::string asset_stem(std::string_view name) {
    std::string_view last;
    std::size_t end = name.size();
    while (end > 0) {
        const std::size_t separator = name.find_last_of("/\\", end - 1);
        const std::size_t begin = separator == std::string_view::npos ? 0 : separator + 1;
        const std::string_view component = name.substr(begin, end - begin);
        if (!component.empty() && component != ".") {
            last = component;
            break;
        }
        if (separator == std::string_view::npos) break;
        end = separator;
    }
    if (last == "..") last = {};
    if (const std::size_t dot = last.rfind('.'); dot != std::string_view::npos)
        last = last.substr(0, dot);
    std::string stem = sanitize_asset_stem(last);
    return stem.empty() ? "asset" : stem;
}

std::error_code last_error() {
    return {errno, std::system_category()};
}

// Makes the folder's entries (a file just named in it, one just removed) reach
// the disk: a name is only durable once its folder is synced.
std::error_code sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    support::UniqueFd held(fd);
    if (::fsync(fd) != 0) return last_error();
    return held.close();
}

// An import's bytes are written under a hidden name of their own in the assets
// folder and take their answered name only once complete, so no file under an
// asset's name is ever half written, whenever the program dies. The writer holds
// a lock on the file until then: start-up removes only files nobody holds.
constexpr std::string_view kUnfinishedPrefix = ".import-";
constexpr std::string_view kUnfinishedSuffix = ".part";

bool is_unfinished_name(std::string_view name) {
    return name.starts_with(kUnfinishedPrefix) && name.ends_with(kUnfinishedSuffix);
}

// The file being written, removed again unless it was given its name.
class UnfinishedFile {
  public:
    static std::expected<UnfinishedFile, AssetError> create(const fs::path& folder) {
        fs::path path = folder / (std::string(kUnfinishedPrefix) + support::new_uuid() +
                                  std::string(kUnfinishedSuffix));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return std::unexpected(asset_write_error(last_error()));
        UnfinishedFile file(support::UniqueFd(fd), std::move(path));
        // A second launch's start-up runs beside this one; held until the file has its name.
        if (::flock(fd, LOCK_EX) != 0) return std::unexpected(asset_write_error(last_error()));
        return file;
    }
    UnfinishedFile(UnfinishedFile&& other) noexcept
        : file_(std::move(other.file_)), path_(std::exchange(other.path_, {})) {}
    UnfinishedFile& operator=(UnfinishedFile&&) = delete;
    ~UnfinishedFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    int fd() const { return file_.get(); }

    // Gives the file the first free name of the candidates, exclusively: a name
    // that is taken, also by an entry that appears at the same moment, is never
    // reused or written over. The name is answered only once the folder holding it
    // has reached the disk.
    std::expected<std::string, AssetError> name(const fs::path& folder, const std::string& stem,
                                                std::uint64_t stamp, std::string_view extension) {
        const std::string base = stem + "-" + std::to_string(stamp);
        for (int counter = 0; counter <= kCollisionCounters; ++counter) {
            // Appended piece by piece: "-" + a temporary string draws g++ 12's false
            // -Wrestrict at -O3.
            std::string name = base;
            if (counter != 0) {
                name += '-';
                name += std::to_string(counter);
            }
            name += '.';
            name += extension;
            const fs::path target = folder / name;
            if (place(target)) {
                // Closing can be where a delayed write error shows.
                std::error_code failed = file_.close();
                if (!failed) failed = sync_folder(folder);
                if (failed) {
                    ::unlink(target.c_str());
                    return std::unexpected(asset_write_error(failed));
                }
                return name;
            }
            if (errno != EEXIST) return std::unexpected(asset_write_error(last_error()));
        }
        return std::unexpected(asset_write_error(std::make_error_code(std::errc::file_exists)));
    }

  private:
    UnfinishedFile(support::UniqueFd file, fs::path path)
        : file_(std::move(file)), path_(std::move(path)) {}

    // A second link, then the hidden one goes. A file system without hard links
    // moves the file instead, equally refusing a name that exists. One that knows no
    // rename flags either (many FUSE and network mounts) gets the name reserved by an
    // exclusive create, and the file moved over its own reservation.
    bool place(const fs::path& target) {
        bool placed = ::link(path_.c_str(), target.c_str()) == 0;
        if (placed) {
            ::unlink(path_.c_str());
        } else if (errno == EPERM || errno == EOPNOTSUPP) {
            placed = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(),
                                 RENAME_NOREPLACE) == 0;
            if (!placed && (errno == EINVAL || errno == ENOSYS))
                placed = move_over_reservation(target);
        }
        if (placed) path_.clear();
        return placed;
    }

    // EEXIST when the name is taken; the reservation goes again when the move fails,
    // so that no empty file is left under a name never answered.
    bool move_over_reservation(const fs::path& target) const {
        const int reserved = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (reserved < 0) return false;
        ::close(reserved);
        if (::rename(path_.c_str(), target.c_str()) == 0) return true;
        const int failed = errno;
        ::unlink(target.c_str());
        errno = failed;
        return false;
    }

    support::UniqueFd file_;
    fs::path path_;
};

// Writes the bytes, checks the size the file system reports and syncs them: a
// power cut after the file got its name must not leave it short under that name.
std::optional<AssetError> fill(int fd, std::string_view bytes) {
    if (const auto failed = support::write_all(fd, bytes)) return asset_write_error(failed);
    struct stat written{};
    if (::fstat(fd, &written) != 0) return asset_write_error(last_error());
    if (static_cast<std::uint64_t>(written.st_size) != bytes.size()) {
        return AssetError{AssetError::Write{"写入长度不一致：文件 " +
                                            std::to_string(written.st_size) + " 字节，输入 " +
                                            std::to_string(bytes.size()) + " 字节"}};
    }
    if (::fsync(fd) != 0) return asset_write_error(last_error());
    return std::nullopt;
}

}  // namespace

std::string format_asset_error(const AssetError& error) {
    struct Display {
        std::string operator()(const AssetError::Empty& e) const {
            return filled(empty_words, e.name);
        }
        std::string operator()(const AssetError::TooLarge& e) const {
            return filled(too_large_words, e.name, e.limit, e.size);
        }
        std::string operator()(const AssetError::Unsupported& e) const {
            return filled(unsupported_words, e.name);
        }
        std::string operator()(const AssetError::Write& e) const {
            return "素材落盘失败：" + e.text;
        }
    };
    return std::visit(Display{}, error.value);
}

AssetError asset_write_error(const std::error_code& error) {
    return {AssetError::Write{error.message()}};
}

std::string sanitize_asset_stem(std::string_view text) {
    std::string stem;
    for (const char c : text) {
        if (stem.size() == kStemLimit) break;
        const bool ascii_word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (ascii_word) stem.push_back(c);
    }
    return stem;
}

std::uint64_t unix_time_nanos() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

std::expected<StoredAsset, AssetError> store_asset(const fs::path& data_dir, std::string_view name,
                                                   std::string_view bytes, std::uint64_t stamp) {
    if (bytes.empty()) return std::unexpected(AssetError{AssetError::Empty{std::string(name)}});
    const auto mime = runtime::sniff_media_type(bytes.substr(0, runtime::media_header_size));
    if (!mime) return std::unexpected(AssetError{AssetError::Unsupported{std::string(name)}});
    if (const std::uint64_t limit = runtime::media_size_limit(*mime); bytes.size() > limit) {
        return std::unexpected(
            AssetError{AssetError::TooLarge{std::string(name), bytes.size(), limit}});
    }

    const fs::path folder = data_dir / "assets";
    std::error_code failed;
    // A folder made here is itself a new entry of the data folder.
    if (fs::create_directories(folder, failed) && !failed) failed = sync_folder(data_dir);
    if (failed) return std::unexpected(asset_write_error(failed));

    auto file = UnfinishedFile::create(folder);
    if (!file) return std::unexpected(std::move(file.error()));
    if (auto failed = fill(file->fd(), bytes)) return std::unexpected(std::move(*failed));
    auto id = file->name(folder, asset_stem(name), stamp, extension_for(*mime));
    if (!id) return std::unexpected(std::move(id.error()));
    const fs::path path = folder / *id;
    return StoredAsset{std::move(*id), support::path_display(path), std::string(*mime),
                       bytes.size()};
}

void remove_unfinished_imports(const fs::path& data_dir) {
    std::error_code failed;
    for (fs::directory_iterator entry(data_dir / "assets", failed), end; !failed && entry != end;
         entry.increment(failed)) {
        if (!is_unfinished_name(entry->path().filename().native())) continue;
        const int fd = ::open(entry->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(entry->path().c_str());
        ::close(fd);
    }
}

std::expected<StoredAsset, std::string> save_asset_blocking(std::string_view name,
                                                            std::string_view bytes_base64,
                                                            const fs::path& data_dir) {
    if (auto refused = refusal_before_decoding(name, bytes_base64))
        return std::unexpected(std::move(*refused));
    auto bytes = decode_base64_strict(bytes_base64);
    if (!bytes) return std::unexpected("素材内容不是合法的 base64：" + bytes.error());
    auto stored = store_asset(data_dir, name, *bytes);
    if (!stored) return std::unexpected(format_asset_error(stored.error()));
    return std::move(*stored);
}

}  // namespace veltrim::host
