#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace veltrim::support {

struct DecodedChar {
    char32_t code_point;
    std::size_t length;  // bytes it takes
};

// The character that starts at text[i], when the bytes there form a valid one
// (no overlong forms, no surrogates, nothing above U+10FFFF).
std::optional<DecodedChar> decode_utf8_at(std::string_view text, std::size_t i);

}  // namespace veltrim::support
