#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltrim::support {

// 64-bit FNV-1a. Both the content version digest and the argument digest are
// this hash written as 16 lower-case hex digits, so it lives in one place.
constexpr std::uint64_t fnv1a64(std::string_view bytes) noexcept {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::string hex16(std::uint64_t value);

inline std::string fnv1a64_hex(std::string_view bytes) {
    return hex16(fnv1a64(bytes));
}

}  // namespace veltrim::support
