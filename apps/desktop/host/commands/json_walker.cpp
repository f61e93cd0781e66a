/*
 * Walks JSON text that has already been accepted, finding by index where blanks, strings and
 * values end without building any value. value_end relies on string_end so that quotes and
 * brackets inside strings are skipped. key_is, last_member and string_start decode through
 * JsonScanner only where a backslash occurs.
 */
#include "veltrim/host/commands/json_walker.hpp"

#include <cstring>

#include "veltrim/host/commands/json_scanner.hpp"

namespace veltrim::host::accepted {

// Returns the first index at or after pos that is not a JSON blank, or text.size() when only
// blanks remain.
std::size_t skip_blanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
        ++pos;
    }
    return pos;
}

// Starting on an opening quote, returns the index just past its closing quote. A quote closes only
// behind an even run of backslashes, so for "a\"b" the quote at 3 is passed over and 6 is
// returned.
std::size_t string_end(std::string_view text, std::size_t pos) {
    for (std::size_t from = pos + 1;;) {
        const auto* quote =
            static_cast<const char*>(std::memchr(text.data() + from, '"', text.size() - from));
        const auto at = static_cast<std::size_t>(quote - text.data());
        std::size_t backslashes = 0;
        while (at - backslashes > pos + 1 && text[at - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return at + 1;
        from = at + 1;
    }
}

// Returns the index just past the value at pos. A scalar runs up to the next comma, closing
// bracket or blank. An array or object ends where the depth it opened falls back to zero.
std::size_t value_end(std::string_view text, std::size_t pos) {
    const char first = text[pos];
    if (first == '"') return string_end(text, pos);
    if (first != '[' && first != '{') {
        const auto ends_scalar = [](char c) {
            return c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\r' ||
                   c == '\n';
        };
        while (pos < text.size() && !ends_scalar(text[pos])) ++pos;
        return pos;
    }
    std::size_t depth = 0;
    for (;;) {
        const char c = text[pos];
        if (c == '"') {
            pos = string_end(text, pos);
            continue;
        }
        if (c == '[' || c == '{') ++depth;
        if ((c == ']' || c == '}') && --depth == 0) return pos + 1;
        ++pos;
    }
}

bool key_is(std::string_view quoted, std::string_view wanted) {
    const std::string_view inner = quoted.substr(1, quoted.size() - 2);
    if (inner.find('\\') == std::string_view::npos) return inner == wanted;
    // Escapes only ever make a text shorter than it is written.
    return inner.size() >= wanted.size() && JsonScanner::string_value(quoted) == wanted;
}

// A later repeat of the key overwrites an earlier one, so the last member wins; the result is
// nullopt when the key is absent.
std::optional<std::string_view> last_member(std::string_view object, std::string_view key) {
    std::optional<std::string_view> found;
    for_each_member(object, [&](std::string_view name, std::string_view value) {
        if (key_is(name, key)) found = value;
        return true;
    });
    return found;
}

// Gives a quoted string's decoded length in bytes and at most its first keep bytes. Each escape is
// decoded on its own by quoting it for JsonScanner.
StringStart string_start(std::string_view quoted, std::size_t keep) {
    const std::string_view inner = quoted.substr(1, quoted.size() - 2);
    StringStart out;
    const auto take = [&](std::string_view piece) {
        out.length += piece.size();
        if (out.start.size() < keep) out.start.append(piece.substr(0, keep - out.start.size()));
    };
    for (std::size_t pos = 0; pos < inner.size();) {
        const std::size_t escape = inner.find('\\', pos);
        take(inner.substr(
            pos, escape == std::string_view::npos ? std::string_view::npos : escape - pos));
        if (escape == std::string_view::npos) break;
        // One escape: a backslash and a character, or a backslash, "u" and four hex
        // digits, followed by the low half when they are the high half of a pair.
        std::size_t end = escape + 2;
        if (inner[escape + 1] == 'u') {
            end = escape + 6;
            const char lead = inner[escape + 2];
            const char second = inner[escape + 3];
            const bool high_half =
                (lead == 'd' || lead == 'D') && std::strchr("89abAB", second) != nullptr;
            if (high_half) end += 6;
        }
        // Appended piece by piece: "\"" + a temporary string draws g++ 12's false
        // -Wrestrict at -O3.
        std::string escaped(1, '"');
        escaped.append(inner.substr(escape, end - escape)).push_back('"');
        take(JsonScanner::string_value(escaped));
        pos = end;
    }
    return out;
}

}  // namespace veltrim::host::accepted
