#include "veltrim/platform-runtime/asset_assignment.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <optional>
#include <system_error>

#include "veltrim/support/text.hpp"

using nlohmann::json;

namespace veltrim::platform_runtime {

namespace {

using agent_harness::HarnessError;

std::unexpected<HarnessError> fail(std::string text) {
    return std::unexpected(HarnessError::invalid_request(std::move(text)));
}

constexpr std::string_view apply_upload_source = R"JS(
function applyUpload(files, selector) {
  const matches = document.querySelectorAll(selector);
  if (matches.length !== 1) {
    return { status: "error", error: "upload_input_not_unique" };
  }
  const input = matches[0];
  if (!(input instanceof HTMLInputElement) || input.type !== "file" || input.disabled) {
    return { status: "error", error: "not_enabled_file_input" };
  }
  if (files.length > 1 && !input.multiple) {
    return { status: "error", error: "multiple_not_supported" };
  }
  const transfer = new DataTransfer();
  for (const entry of files) {
    const binary = atob(entry.base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) {
      bytes[i] = binary.charCodeAt(i);
    }
    transfer.items.add(new File([bytes], entry.name, { type: entry.type }));
  }
  input.files = transfer.files;
  input.dispatchEvent(new Event("change", { bubbles: true }));
  return {
    status: "assigned_unverified",
    count: files.length,
    names: files.map(function (entry) { return entry.name; }),
  };
}
)JS";

// The two creator sites take different sizes. Douyin bounds every asset by the video
// limit on disk and, once the type is known, images by the image limit; Xiaohongshu
// takes images only and bounds everything by the image limit.
struct AssetLimits {
    std::uintmax_t file_limit;
    bool limit_by_media_type;
};

AssetLimits asset_limits(BridgePlatform platform) {
    if (platform == BridgePlatform::Douyin) return {video_size_limit, true};
    return {image_size_limit, false};
}

std::string read_failure(const std::string& path, const std::error_code& error) {
    return "读取素材失败（" + path + "）：" + error.message();
}

// The whole file. Opened close-on-exec like every descriptor of the host, and without
// following a link that replaced the checked file in the meantime.
std::expected<std::string, std::error_code> read_whole_file(const std::string& path,
                                                            std::uintmax_t expected_size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(expected_size));
    std::array<char, 1 << 16> chunk;
    while (true) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const std::error_code error(errno, std::system_category());
            ::close(fd);
            return std::unexpected(error);
        }
        if (n == 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t triple = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += alphabet[(triple >> 18) & 63];
        out += alphabet[(triple >> 12) & 63];
        out += alphabet[(triple >> 6) & 63];
        out += alphabet[triple & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const std::uint32_t triple = (at(i) << 16) | (rest == 2 ? at(i + 1) << 8 : 0);
        out += alphabet[(triple >> 18) & 63];
        out += alphabet[(triple >> 12) & 63];
        out += rest == 2 ? alphabet[(triple >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// What the page calls the file: the path's last component, or "asset" when there is
// none or it is not valid UTF-8 (the page takes text).
std::string entry_name(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().native();
    if (name.empty() || support::utf8_lossy(name) != name) return "asset";
    return name;
}

// One {base64, name, type} entry for the page, or why the asset cannot go.
std::expected<json, HarnessError> file_entry(const std::string& path, const AssetLimits& limits) {
    struct ::stat metadata {};
    if (::lstat(path.c_str(), &metadata) != 0) {
        return fail(read_failure(path, std::error_code(errno, std::system_category())));
    }
    // Links and folders are refused outright; so is anything else that is not a plain
    // file, whose size on disk says nothing (and whose reading might never end).
    const auto size = static_cast<std::uintmax_t>(metadata.st_size);
    if (!S_ISREG(metadata.st_mode) || size == 0 || size > limits.file_limit) {
        return fail("素材必须非空且不超过 " + std::to_string(limits.file_limit / mebibyte) +
                    " MiB：" + path);
    }
    const auto bytes = read_whole_file(path, size);
    if (!bytes) return fail(read_failure(path, bytes.error()));

    const auto type = sniff_media_type(std::string_view(*bytes).substr(0, media_header_size));
    if (!type) return std::unexpected(type.error());
    if (limits.limit_by_media_type) {
        const std::uintmax_t limit = type->starts_with("video/") ? video_size_limit
                                                                 : image_size_limit;
        if (bytes->size() > limit) {
            return fail("素材超过 " + std::to_string(limit / mebibyte) + " MiB 上限（" +
                        std::string(*type) + "）：" + path);
        }
    }
    return json{{"base64", base64(*bytes)}, {"name", entry_name(path)}, {"type", *type}};
}

std::string js_literal(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::expected<std::string_view, HarnessError> sniff_media_type(std::string_view header) {
    const auto at = [&](std::size_t offset, std::string_view signature) {
        return header.size() >= offset + signature.size() &&
               header.substr(offset, signature.size()) == signature;
    };
    using namespace std::string_view_literals;
    if (at(0, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
    if (at(0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
    if (at(0, "GIF87a"sv) || at(0, "GIF89a"sv)) return "image/gif";
    if (at(0, "RIFF"sv) && at(8, "WEBP"sv)) return "image/webp";
    if (at(4, "ftyp"sv)) return "video/mp4";
    if (at(0, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
    return fail("不支持的素材文件头；拒绝上传未知或可执行文件");
}

std::string_view apply_upload_script() {
    return apply_upload_source;
}

BridgeResult<json> assign_files(const SessionBridge& bridge, const std::string& selector,
                                const std::vector<std::string>& asset_paths) {
    const AssetLimits limits = asset_limits(bridge.platform);
    json entries = json::array();
    for (const std::string& path : asset_paths) {
        auto entry = file_entry(path, limits);
        if (!entry) return std::unexpected(entry.error());
        entries.push_back(*std::move(entry));
    }

    std::string expression = "(function () {\n";
    expression += apply_upload_source;
    expression += "\nreturn applyUpload(" + js_literal(entries) + ", " + js_literal(selector) +
                  ");\n})()";
    entries = nullptr;  // the files are in the expression now; do not hold them twice

    auto answer = evaluate(bridge, expression);
    if (!answer) return answer;
    const auto text_member = [&](const char* name) -> std::optional<std::string> {
        if (!answer->is_object()) return std::nullopt;
        const auto it = answer->find(name);
        if (it == answer->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    if (text_member("status") == "assigned_unverified") return answer;
    return fail("页面未接受素材：" + text_member("error").value_or("unknown"));
}

}  // namespace veltrim::platform_runtime
