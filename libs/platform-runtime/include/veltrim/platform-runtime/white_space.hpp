#pragma once

#include <string>
#include <string_view>

namespace veltrim::platform_runtime {

// Whether a code point has the Unicode White_Space property (the ideographic space
// U+3000 included: the creator pages are Chinese).
bool is_white_space(char32_t code_point);

// The text without white space at either end. The text is UTF-8; bytes that do not
// form a valid character are never trimmed.
std::string_view trim_white_space(std::string_view text);

// The words of the text joined by one blank: every run of white space becomes one
// blank and none is left at either end.
std::string collapse_white_space(std::string_view text);

}  // namespace veltrim::platform_runtime
