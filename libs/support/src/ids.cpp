/*
 * Formats identifiers: a 64-bit value always comes out as exactly sixteen lowercase hex digits,
 * with zeros in front, and each call to new_uuid gives a fresh random UUID in lowercase text.
 */
#include "veltrim/support/ids.hpp"

#include <uuid/uuid.h>

#include <array>

#include "veltrim/support/fnv1a.hpp"

namespace veltrim::support {

std::string hex16(std::uint64_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = digits[value & 0xF];
        value >>= 4;
    }
    return out;
}

std::string new_uuid() {
    uuid_t raw;
    uuid_generate_random(raw);
    // Thirty-six characters of UUID text plus the terminating NUL that uuid_unparse_lower writes.
    std::array<char, 37> text{};
    uuid_unparse_lower(raw, text.data());
    return std::string(text.data());
}

}  // namespace veltrim::support
