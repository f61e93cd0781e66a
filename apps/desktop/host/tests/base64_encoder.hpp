/*
 * A test-only Base64 encoder, so tests write the page's side of an import independently of the
 * host's decoder.
 */
#pragma once

#include <string>
#include <string_view>

namespace veltrim::host::testing {

// Plain Base64 with padding, for writing the page's side of an import.
inline std::string encode_base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    // Up to three bytes are packed into 24 bits, missing ones as zero, and n bytes give n + 1
    // symbols then '=': "f" is 0x660000, giving 'Z', 'g' and "==".
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        for (std::size_t k = 0; k < 4; ++k)
            text.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=');
    }
    return text;
}

}  // namespace veltrim::host::testing
