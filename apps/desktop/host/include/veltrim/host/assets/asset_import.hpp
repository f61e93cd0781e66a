#pragma once

// Importing the owner's image and video files into the data folder's "assets".
// The bytes decide everything: the type comes from the file header, the
// extension from the type, and of the name the owner's file had only a cleaned
// stem survives, so a name can never turn into a path.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace veltrim::host {

struct StoredAsset {
    std::string
        id;  // the file name in "assets": "{stem}-{stamp}.{ext}" or "{stem}-{stamp}-{n}.{ext}"
    std::string path;  // display text of the stored file's full path
    std::string mime;  // the type told by the header
    std::uint64_t size = 0;

    bool operator==(const StoredAsset&) const = default;
};

struct AssetError {
    struct Empty {
        std::string name;
        bool operator==(const Empty&) const = default;
    };
    struct TooLarge {
        std::string name;
        std::uint64_t size = 0;
        std::uint64_t limit = 0;
        bool operator==(const TooLarge&) const = default;
    };
    struct Unsupported {
        std::string name;
        bool operator==(const Unsupported&) const = default;
    };
    struct Write {
        std::string text;
        bool operator==(const Write&) const = default;
    };

    std::variant<Empty, TooLarge, Unsupported, Write> value;
    bool operator==(const AssetError&) const = default;
};

// The words of the Empty, Unsupported and TooLarge refusals, with "{name}", "{limit}" and
// "{size}" standing for the file's name and figures. The page refuses a file the import
// would refuse before reading more than its header, in these very words: the build writes
// them into the page's files.
inline constexpr std::string_view empty_words = "素材为空：{name}";
inline constexpr std::string_view unsupported_words =
    "不支持的素材格式（只接受明确的图片/视频文件头）：{name}";
inline constexpr std::string_view too_large_words =
    "素材超过 {limit} 字节上限：{name}（{size} 字节）";

// empty_words, unsupported_words or too_large_words filled in, "素材落盘失败：{text}".
std::string format_asset_error(const AssetError& error);

// A file-system failure as the Write variant, carrying the system's text.
AssetError asset_write_error(const std::error_code& error);

// Keeps ASCII letters, digits, "-" and "_", at most 40 of them, in their order.
std::string sanitize_asset_stem(std::string_view text);

// Whole nanoseconds since 1970-01-01 UTC; 0 for a clock set before then.
std::uint64_t unix_time_nanos();

// Stores one asset under a name of its own in the data folder's "assets". The
// bytes are written under a hidden temporary name and given the asset's name
// exclusively once complete, so an existing file is never written over and no
// file under an asset's name is ever incomplete; a failed write leaves nothing.
// `stamp` is the time part of the name.
std::expected<StoredAsset, AssetError> store_asset(const std::filesystem::path& data_dir,
                                                   std::string_view name, std::string_view bytes,
                                                   std::uint64_t stamp = unix_time_nanos());

// Removes what imports interrupted by the end of the program left in "assets"
// (their hidden temporary files), leaving alone those a running import still writes.
void remove_unfinished_imports(const std::filesystem::path& data_dir);

// The whole import: decodes the Base64 text strictly, then stores the bytes.
// Fails with the text the page shows. A text that would be refused (not Base64, no
// known header, over its kind's limit) is refused from its length, padding and first
// bytes, checked but never decoded, so refusing a text takes no room for its bytes.
// Blocking: it decodes and writes up to 100 MiB.
std::expected<StoredAsset, std::string> save_asset_blocking(std::string_view name,
                                                            std::string_view bytes_base64,
                                                            const std::filesystem::path& data_dir);

}  // namespace veltrim::host
