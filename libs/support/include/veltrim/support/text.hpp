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

// The text in double quotes with debugging escapes: \" and \\, \t \r \n \0, and
// \u{hex} for any other control, format, separator, combining or unassigned
// character; Chinese text and full-width punctuation stay as they are. Invalid
// UTF-8 is shown as U+FFFD. Start-up reports, argument errors and the platform
// flows' status texts all quote this way.
std::string debug_quote(std::string_view text);

}  // namespace veltrim::support
