#pragma once

#include <string_view>

namespace veltrim::support {

// Whether a code point has the Unicode White_Space property (the ideographic space
// U+3000 included: the creator pages and the owner's titles are Chinese).
bool is_white_space(char32_t code_point);

// The text without white space at either end. The text is UTF-8; bytes that do not
// form a valid character are never trimmed.
std::string_view trim_white_space(std::string_view text);

}  // namespace veltrim::support
