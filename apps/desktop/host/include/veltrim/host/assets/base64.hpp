#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace veltrim::host {

// Decodes Base64 of the standard alphabet ("A"-"Z", "a"-"z", "0"-"9", "+", "/")
// with canonical "=" padding, and nothing else: no missing or extra padding, no
// data bits left over in the last symbol, no blanks or line breaks. An empty text
// is no bytes. A refusal answers why, in the words the page shows:
//   "Invalid symbol {byte}, offset {position}."
//   "Invalid input length: {symbols}"          (a last group of one symbol)
//   "Invalid last symbol {byte}, offset {position}."
//   "Invalid padding"
std::expected<std::string, std::string> decode_base64_strict(std::string_view text);

}  // namespace veltrim::host
