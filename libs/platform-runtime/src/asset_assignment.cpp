#include "veltrim/platform-runtime/asset_assignment.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <system_error>

#include "veltrim/support/file_descriptor.hpp"
#include "veltrim/support/json_members.hpp"
#include "veltrim/support/json_writer.hpp"
#include "veltrim/support/text.hpp"

using nlohmann::json;

namespace veltrim::platform_runtime {

namespace {

using agent_harness::HarnessError;
using support::text_member;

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

// Reads into `buffer` until it is full or the file ends; answers the bytes read.
std::expected<std::size_t, std::error_code> read_some(int fd, std::span<char> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

// What the page calls the file: the path's last component, or "asset" when there is
// none or it is not valid UTF-8 (the page takes text).
std::string entry_name(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().native();
    if (name.empty() || support::utf8_lossy(name) != name) return "asset";
    return name;
}

std::string js_literal(const json& value) {
    return support::compact_json(value);
}

// Appends one {"base64":…,"name":…,"type":…} entry for the page to `out` (keys in the
// JSON writer's order), or says why the asset cannot go. The file is encoded as it is
// read: a video is held once, as the Base64 text inside the expression, whose room is
// taken at once together with `room_after` bytes for what follows the entry (growing
// it later would hold the text twice).
std::expected<void, HarnessError> append_file_entry(std::string& out, const std::string& path,
                                                    const AssetLimits& limits,
                                                    std::size_t room_after) {
    struct ::stat metadata{};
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
    // Opened close-on-exec like every descriptor of the host, and without following a
    // link that replaced the checked file in the meantime.
    const support::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.get() < 0)
        return fail(read_failure(path, std::error_code(errno, std::system_category())));

    // A multiple of three bytes, so that the pieces encode as the whole file would.
    std::vector<char> chunk(3 << 16);
    auto got = read_some(file.get(), chunk);
    if (!got) return fail(read_failure(path, got.error()));
    const auto type =
        sniff_media_type(std::string_view(chunk.data(), std::min(*got, media_header_size)));
    if (!type) return std::unexpected(type.error());
    // Douyin bounds what was read by the limit of its type; for Xiaohongshu the
    // checked size is the bound, which a file grown since may pass.
    const std::uintmax_t limit = !limits.limit_by_media_type
                                     ? std::numeric_limits<std::uintmax_t>::max()
                                     : media_size_limit(*type);

    const std::string name = js_literal(entry_name(path));
    const std::string type_literal = js_literal(std::string(*type));
    out.reserve(out.size() + (size + 2) / 3 * 4 + name.size() + type_literal.size() + 32 +
                room_after);
    out += "{\"base64\":\"";
    std::uintmax_t total = 0;
    while (*got > 0) {
        total += *got;
        if (total > limit) {
            return fail("素材超过 " + std::to_string(limit / mebibyte) + " MiB 上限（" +
                        std::string(*type) + "）：" + path);
        }
        append_base64(out, std::string_view(chunk.data(), *got));
        if (*got < chunk.size()) break;
        got = read_some(file.get(), chunk);
        if (!got) return fail(read_failure(path, got.error()));
    }
    out += "\",\"name\":" + name + ",\"type\":" + type_literal + "}";
    return {};
}

}  // namespace

std::expected<std::string_view, HarnessError> sniff_media_type(std::string_view header) {
    const auto carries = [&](const HeaderMark& mark) {
        return header.size() >= mark.offset + mark.bytes.size() &&
               header.substr(mark.offset, mark.bytes.size()) == mark.bytes;
    };
    for (const MediaSignature& signature : media_signatures) {
        if (std::ranges::all_of(signature.marks, carries)) return signature.mime;
    }
    return fail("不支持的素材文件头；拒绝上传未知或可执行文件");
}

std::string_view apply_upload_script() {
    return apply_upload_source;
}

void append_base64(std::string& out, std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto at = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    const std::size_t start = out.size();
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char* next = out.data() + start;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t triple = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        *next++ = alphabet[(triple >> 18) & 63];
        *next++ = alphabet[(triple >> 12) & 63];
        *next++ = alphabet[(triple >> 6) & 63];
        *next++ = alphabet[triple & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const std::uint32_t triple = (at(i) << 16) | (rest == 2 ? at(i + 1) << 8 : 0);
        *next++ = alphabet[(triple >> 18) & 63];
        *next++ = alphabet[(triple >> 12) & 63];
        *next++ = rest == 2 ? alphabet[(triple >> 6) & 63] : '=';
        *next = '=';
    }
}

BridgeResult<json> assign_files(const SessionBridge& bridge, const std::string& selector,
                                const std::vector<std::string>& asset_paths) {
    const AssetLimits limits = asset_limits(bridge.platform);
    // The expression is built once, each file going straight into it as Base64, and is
    // then handed over to the request: the largest video exists once in memory.
    const std::string tail = "], " + js_literal(selector) + ");\n})()";
    std::string expression = "(function () {\n";
    expression += apply_upload_source;
    expression += "\nreturn applyUpload([";
    for (std::size_t i = 0; i < asset_paths.size(); ++i) {
        if (i > 0) expression += ',';
        if (auto appended = append_file_entry(expression, asset_paths[i], limits, 1 + tail.size());
            !appended) {
            return std::unexpected(appended.error());
        }
    }
    expression += tail;

    auto answer = evaluate(bridge, std::move(expression));
    if (!answer) return answer;
    if (text_member(*answer, "status") == "assigned_unverified") return answer;
    return fail("页面未接受素材：" + text_member(*answer, "error").value_or("unknown"));
}

}  // namespace veltrim::platform_runtime
