#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veltrim::support {

// The text a page or a ledger row sees for a byte string that should be UTF-8:
// every invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The display text of a path (invalid UTF-8 replaced by U+FFFD).
std::string path_display(const std::filesystem::path& path);

}  // namespace veltrim::support
