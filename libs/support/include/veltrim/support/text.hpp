#pragma once

#include <cstddef>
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

// A long text named by its kind, its length and a quoted start of 16 characters:
// `string of {length} bytes starting "{start}"`. `start` is the text's beginning (at
// least 64 bytes of it when the text is that long, so whole characters fill the
// quote). The argument readers name a long value so, and a refusal names so a long id
// or name the caller sent: neither copies, let alone escapes, megabytes of it.
std::string describe_long_text(std::size_t length, std::string_view start);

// The longest text a refusal repeats as it was sent: the longest file name a Linux file
// system holds, and far beyond any id this program makes.
inline constexpr std::size_t echoed_whole_limit = 256;

// A text the caller sent, as a refusal repeats it: unchanged up to
// `echoed_whole_limit` bytes, beyond that named by describe_long_text.
std::string echoed(std::string_view sent);

}  // namespace veltrim::support
