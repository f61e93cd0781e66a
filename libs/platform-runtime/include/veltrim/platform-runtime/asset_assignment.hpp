#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "veltrim/agent-harness/error.hpp"
#include "veltrim/platform-runtime/media_header.hpp"
#include "veltrim/platform-runtime/session_bridge.hpp"

namespace veltrim::platform_runtime {

// The media type of a file told by its first bytes alone (callers pass at most
// media_header_size of them), by the first of media_signatures whose marks they carry:
// "image/png", "image/jpeg", "image/gif", "image/webp", "video/mp4" or "video/webm".
// Anything else, a program or a text included, is refused: the name's extension proves
// nothing.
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
