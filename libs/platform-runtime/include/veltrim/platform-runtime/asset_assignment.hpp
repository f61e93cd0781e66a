#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "veltrim/agent-harness/error.hpp"
#include "veltrim/platform-runtime/session_bridge.hpp"

namespace veltrim::platform_runtime {

inline constexpr std::uintmax_t mebibyte = 1'048'576;
// The largest image and the largest video the creator sites take.
inline constexpr std::uintmax_t image_size_limit = 10 * mebibyte;
inline constexpr std::uintmax_t video_size_limit = 100 * mebibyte;

// How many leading bytes of a file decide its media type.
inline constexpr std::size_t media_header_size = 16;

// The media type of a file told by its first bytes alone (callers pass at most
// media_header_size of them): "image/png", "image/jpeg", "image/gif", "image/webp",
// "video/mp4" or "video/webm". Anything else, a program or a text included, is
// refused: the name's extension proves nothing.
std::expected<std::string_view, agent_harness::HarnessError> sniff_media_type(
    std::string_view header);

// The page script that puts files into a file input without a file dialog: the
// definition of applyUpload(files, selector), where files are {base64, name, type}
// entries. Starts and ends with a line break.
std::string_view apply_upload_script();

// Appends the standard Base64 text (RFC 4648 alphabet, "=" padding, no line breaks)
// of `bytes` to `out`. Pieces whose lengths are multiples of three encode as the whole.
void append_base64(std::string& out, std::string_view bytes);

// Hands the asset files to the page's file input matching `selector`. Every path is
// checked and read before anything reaches the page; the first path that fails ends
// the operation. The size limits are those of the bridge's platform: a Douyin asset
// may have 100 MiB, images 10 MiB of it; a Xiaohongshu asset 10 MiB whatever it is.
// Answers the page's {"status": "assigned_unverified", "count", "names"}. A file goes
// into the request as it is read and encoded, so one video is held in memory once,
// as Base64 text.
BridgeResult<nlohmann::json> assign_files(const SessionBridge& bridge, const std::string& selector,
                                          const std::vector<std::string>& asset_paths);

}  // namespace veltrim::platform_runtime
