#include "veltrim/support/white_space.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "veltrim/support/utf8.hpp"

namespace veltrim::support {

bool is_white_space(char32_t c) {
    // A linear scan, so the order of the ranges does not matter here.
    return std::ranges::any_of(white_space_ranges, [c](const CodePointRange& range) {
        return c >= range.first && c <= range.last;
    });
}

std::string white_space_script_class() {
    // A \u escape names four hex digits: the set stays in the Basic Multilingual Plane.
    static_assert(std::ranges::all_of(
        white_space_ranges, [](const CodePointRange& range) { return range.last <= 0xFFFF; }));
    const auto escaped = [](char32_t c) {
        char text[8];
        std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(c));
        return std::string(text);
    };
    std::string script_class = "[";
    for (const CodePointRange& range : white_space_ranges) {
        script_class += escaped(range.first);
        // A range of one code point is written as a single escape with no dash.
        if (range.last != range.first) {
            script_class += '-';
            script_class += escaped(range.last);
        }
    }
    return script_class + "]";
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto decoded = decode_utf8_at(text, begin);
        // Invalid UTF-8 stops the trim, so those bytes stay at the front.
        if (!decoded || !is_white_space(decoded->code_point)) break;
        begin += decoded->length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // A character is at most four bytes long: find where the last one starts.
        std::size_t start = end - 1;
        // Walks back over at most three continuation bytes and never passes begin, so the back
        // never eats into what the front trim kept.
        while (start > begin && end - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto decoded = decode_utf8_at(text, start);
        // If the decoded character does not end exactly at end, as with stray continuation bytes,
        // trimming stops rather than cutting inside a sequence.
        if (!decoded || start + decoded->length != end || !is_white_space(decoded->code_point))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    bool blank_pending = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = decode_utf8_at(text, i);
        // An invalid byte passes through as one unchanged byte.
        const std::size_t length = decoded ? decoded->length : 1;
        if (decoded && is_white_space(decoded->code_point)) {
            // A blank is pending only once output has text, and it is written only before the next
            // non-white character. So leading and trailing white space vanish: "  a \t b " becomes
            // "a b".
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

std::string title_words(std::string_view title) {
    constexpr std::string_view zero_width_space = "\u200B";
    std::string without_zero_width;
    for (std::size_t at = 0; at < title.size();) {
        // A zero-width space is removed outright, not turned into a blank, so "ab" + U+200B + "c"
        // reads "abc".
        if (title.substr(at).starts_with(zero_width_space)) {
            at += zero_width_space.size();
        } else {
            without_zero_width += title[at++];
        }
    }
    return collapse_white_space(without_zero_width);
}

std::vector<std::string> title_word_beginnings(std::string_view words) {
    std::vector<std::string> beginnings;
    for (std::size_t end = 0; end < words.size();) {
        const auto decoded = decode_utf8_at(words, end);
        end += decoded ? decoded->length : 1;
        // Words end in no blank: a beginning that does is no title's words.
        if (words[end - 1] != ' ') beginnings.emplace_back(words.substr(0, end));
    }
    // Empty words still give one beginning, the empty string.
    if (beginnings.empty()) beginnings.emplace_back();
    return beginnings;
}

}  // namespace veltrim::support
