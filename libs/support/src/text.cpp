/*
 * Decodes UTF-8 strictly with a single decoder, next_sequence. Every other function here walks
 * text through it: decode_utf8_at gives back one character, and utf8_lossy swaps each invalid
 * prefix for one U+FFFD. debug_quote escapes quotes, backslashes, common controls and code points
 * found in unprintable_ranges. describe_long_text and echoed shrink a long text to its length and
 * a quoted start.
 */
#include "veltrim/support/text.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "veltrim/support/utf8.hpp"

namespace veltrim::support {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes one sequence at s[i]: how many bytes it takes and whether they form a
// valid character. An invalid sequence takes its maximal valid prefix (at least one
// byte), which then becomes a single U+FFFD, as the Unicode standard recommends.
struct Step {
    std::size_t length;
    bool valid;
    char32_t code_point;
};

Step next_sequence(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return {1, true, b0};
    std::size_t len = 0;
    char32_t code_point = 0;
    // The bounds apply to the second byte only: E0 needs at least A0 (no overlong forms), ED at
    // most 9F (no surrogates), F0 at least 90 (no overlong forms), and F4 at most 8F (nothing
    // above U+10FFFF).
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong forms, so they fall to the else branch. So do bytes F5
    // and above and lone continuation bytes, each as one invalid byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        code_point = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        code_point = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        code_point = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {1, false, 0};
    }
    std::size_t k = 1;
    // The loop stops at the end of the text, so a cut-off sequence returns k < len as a single
    // invalid unit. For example "\xE4\xB8" at the end gives length 2.
    for (; k < len && i + k < s.size(); ++k) {
        const unsigned char b = byte(i + k);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        // The failing byte is not counted, so it starts the next sequence: "\xE4\xB8x" becomes one
        // replacement followed by "x".
        if (b < min || b > max) return {k, false, 0};
        code_point = (code_point << 6) | (b & 0x3F);
    }
    return {k, k == len, k == len ? code_point : 0};
}

struct CodePointRange {
    char32_t first;
    char32_t last;
};

constexpr CodePointRange unprintable_ranges[] = {
#include "unprintable_ranges.inc"
};

bool is_unprintable(char32_t c) {
    // upper_bound finds the first range that starts after c, so only the range before it can hold
    // c. This needs the ranges sorted by first and not overlapping.
    const auto it = std::upper_bound(
        std::begin(unprintable_ranges), std::end(unprintable_ranges), c,
        [](char32_t value, const CodePointRange& range) { return value < range.first; });
    return it != std::begin(unprintable_ranges) && c <= std::prev(it)->last;
}

}  // namespace

std::optional<DecodedChar> decode_utf8_at(std::string_view text, std::size_t i) {
    const Step step = next_sequence(text, i);
    if (!step.valid) return std::nullopt;
    return DecodedChar{step.code_point, step.length};
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Step step = next_sequence(bytes, i);
        if (step.valid) {
            out.append(bytes.substr(i, step.length));
        } else {
            out += kReplacement;
        }
        i += step.length;
    }
    return out;
}

std::string path_display(const std::filesystem::path& path) {
    return utf8_lossy(path.native());
}

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const Step step = next_sequence(text, i);
        // Unlike utf8_lossy, this moves on by one byte, so a truncated "\xE4\xB8" shows two
        // replacements here, not one.
        if (!step.valid) {
            out += kReplacement;
            ++i;
            continue;
        }
        const char32_t c = step.code_point;
        switch (c) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                if (is_unprintable(c)) {
                    char escape[16];
                    std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    out.append(text.substr(i, step.length));
                }
        }
        i += step.length;
    }
    out += '"';
    return out;
}

std::string describe_long_text(std::size_t length, std::string_view start) {
    constexpr std::size_t kQuotedCharacters = 16;
    std::size_t cut = 0;
    for (std::size_t characters = 0; cut < start.size() && characters < kQuotedCharacters;
         ++characters) {
        const auto lead = static_cast<unsigned char>(start[cut]);
        // Length is judged from the lead byte alone, without validating. A continuation byte
        // counts as two, which may step past invalid bytes.
        cut += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    return "string of " + std::to_string(length) + " bytes starting " +
           debug_quote(start.substr(0, std::min(cut, start.size())));
}

std::string echoed(std::string_view sent) {
    // The tests expect 256 bytes to come back whole and 257 to be described.
    if (sent.size() <= echoed_whole_limit) return std::string(sent);
    return describe_long_text(sent.size(), sent);
}

}  // namespace veltrim::support
