/*
 * Turns each run of white-space characters into a single space and drops runs at either end, so "
 * a \t b  " becomes "a b"; bytes that do not decode are copied one at a time and count as
 * non-blank.
 */
#include "veltrim/platform-runtime/white_space.hpp"

#include <string>

#include "veltrim/support/utf8.hpp"

namespace veltrim::platform_runtime {

using support::decode_utf8_at;

std::string collapse_white_space(std::string_view text) {
    std::string out;
    bool blank_pending = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = decode_utf8_at(text, i);
        const std::size_t length = decoded ? decoded->length : 1;
        if (decoded && is_white_space(decoded->code_point)) {
            // A blank is only held pending once something has been written, which drops leading
            // runs; a run still pending at the end is never written.
            blank_pending = !out.empty();
        } else {
            if (blank_pending) out += ' ';
            blank_pending = false;
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace veltrim::platform_runtime
