#pragma once

#include <cstddef>
#include <expected>
#include <optional>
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

// What decode_base64_strict would refuse the text with, found without making its
// bytes (no room is taken for them); nothing for a text it decodes.
std::optional<std::string> base64_strict_refusal(std::string_view text);

// The number of bytes a text that decode_base64_strict accepts decodes to, told by
// its length and padding alone: three per group of four, less one per "=".
std::size_t base64_decoded_size(std::string_view text);

}  // namespace veltrim::host
