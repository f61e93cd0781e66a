/*
 * Decodes one UTF-8 character strictly, refusing overlong forms, surrogates, values past U+10FFFF
 * and truncated or broken sequences, so a caller can fall back to treating the byte on its own.
 */
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace veltrim::platform_runtime::detail {

struct Decoded {
    char32_t code_point;
    // The number of bytes the character takes, from one to four.
    std::size_t length;
};

// The character that starts at text[i], when the bytes there form a valid one.
inline std::optional<Decoded> decode_at(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // The caller must pass i < text.size(); this first byte is read without a bounds check.
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return Decoded{b0, 1};
    std::size_t length = 0;
    char32_t code_point = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        code_point = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        code_point = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        code_point = b0 & 0x07;
    } else {
        return std::nullopt;
    }
    // A lead byte whose sequence would run past the end of the text fails here, before any of its
    // continuation bytes are read.
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        code_point = (code_point << 6) | (b & 0x3F);
    }
    // The smallest value each length may carry: E0 80 80 decodes to 0, below 0x800, so it is
    // refused as overlong.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < smallest[length] || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return std::nullopt;
    }
    return Decoded{code_point, length};
}

}  // namespace veltrim::platform_runtime::detail
