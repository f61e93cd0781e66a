#include "veltrim/host/commands/call_args.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <functional>
#include <limits>
#include <span>

#include "veltrim/support/json_reader.hpp"
#include "veltrim/support/text.hpp"

namespace veltrim::host {

namespace {

using media_store::ContentAsset;
using media_store::ContentEdit;
using media_store::TaskCreate;

// Reads one JSON text (RFC 8259), for two reasons: a repeated key becomes a
// second member instead of overwriting the first (nlohmann's own tree keeps only
// one), and a long string, such as an imported video's Base64 text of up to 140 MB,
// is scanned at memory speed and need not be copied at all. What it accepts, and
// the values it reads, are those of nlohmann's strict parser; what it refuses it
// names, with the place.
class ArgumentReader {
public:
    explicit ArgumentReader(std::string_view text) : text_(text) {}

    // The value, or nothing when the text is no JSON (see `failure`).
    std::optional<JsonValue> read() {
        JsonValue value;
        if (!whole_text(&value)) return std::nullopt;
        return value;
    }

    // Checks the text without building anything.
    bool check() { return whole_text(nullptr); }

    // Why the text was refused: "{reason} at line {line} column {column}", the
    // column counted in bytes from 1.
    std::string failure() const {
        const std::string_view before = text_.substr(0, failed_at_);
        const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
        const std::size_t line_start = before.rfind('\n');
        const std::size_t column = failed_at_ - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
        return reason_ + " at line " + std::to_string(line) + " column " + std::to_string(column);
    }

    // The text of a JSON string as written, quotes included, as the string it stands for.
    static std::string string_value(std::string_view quoted) {
        ArgumentReader reader(quoted);
        std::string value;
        reader.string_into(&value);
        return value;
    }

private:
    enum Byte : std::uint8_t { Plain, Quote, Backslash, Control, NonAscii };

    static constexpr std::array<Byte, 256> kBytes = [] {
        std::array<Byte, 256> kinds{};
        for (std::size_t b = 0; b < 256; ++b) kinds[b] = b < 0x20 ? Control : b >= 0x80 ? NonAscii : Plain;
        kinds['"'] = Quote;
        kinds['\\'] = Backslash;
        return kinds;
    }();

    bool whole_text(JsonValue* out) {
        if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;  // a byte order mark is no part of the value
        if (!value_into(out, 0)) return false;
        skip_blanks();
        return pos_ == text_.size() || fail("trailing characters");
    }

    // Keeps the first reason only: the outer readers give up after an inner one has.
    bool fail(std::string_view reason) {
        if (reason_.empty()) {
            reason_ = reason;
            failed_at_ = std::min(pos_, text_.size());
        }
        return false;
    }

    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool at_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
    bool at_end() const { return pos_ >= text_.size(); }
    unsigned char byte(std::size_t at) const { return static_cast<unsigned char>(text_[at]); }

    void skip_blanks() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // Every reader below builds into `out`, or only checks when it is null.
    // `depth` counts the containers open around the value.
    bool value_into(JsonValue* out, std::size_t depth) {
        skip_blanks();
        if (at_end()) return fail("EOF while parsing a value");
        switch (text_[pos_]) {
            case '{': return object_into(out, depth + 1);
            case '[': return array_into(out, depth + 1);
            case '"': {
                if (out == nullptr) return string_into(nullptr);
                std::string text;
                if (!string_into(&text)) return false;
                *out = std::move(text);
                return true;
            }
            case 't': return literal_into(out, "true", true);
            case 'f': return literal_into(out, "false", false);
            case 'n': return literal_into(out, "null", nullptr);
            default: return number_into(out);
        }
    }

    template <class Value>
    bool literal_into(JsonValue* out, std::string_view literal, Value value) {
        for (const char c : literal) {
            if (at_end()) return fail("EOF while parsing a value");
            if (text_[pos_] != c) return fail("expected ident");
            ++pos_;
        }
        if (out != nullptr) *out = value;
        return true;
    }

    bool object_into(JsonValue* out, std::size_t depth) {
        if (depth > support::json_depth_limit) return fail(kTooDeep);
        ++pos_;
        // The object's storage is a vector of members; appending to it directly is
        // what keeps a repeated key.
        using Members = JsonValue::object_t::Container;
        Members* members = nullptr;
        if (out != nullptr) {
            *out = JsonValue::object();
            members = &static_cast<Members&>(out->get_ref<JsonValue::object_t&>());
        }
        skip_blanks();
        if (at('}')) {
            ++pos_;
            return true;
        }
        for (;;) {
            skip_blanks();
            if (at_end()) return fail("EOF while parsing an object");
            if (!at('"')) return fail(at('}') ? "trailing comma" : "key must be a string");
            std::string key;
            if (!string_into(members != nullptr ? &key : nullptr)) return false;
            skip_blanks();
            if (at_end()) return fail("EOF while parsing an object");
            if (!at(':')) return fail("expected `:`");
            ++pos_;
            JsonValue* value = nullptr;
            if (members != nullptr) value = &members->emplace_back(std::move(key), nullptr).second;
            if (!value_into(value, depth)) return false;
            skip_blanks();
            if (at_end()) return fail("EOF while parsing an object");
            if (at('}')) break;
            if (!at(',')) return fail("expected `,` or `}`");
            ++pos_;
        }
        ++pos_;
        return true;
    }

    bool array_into(JsonValue* out, std::size_t depth) {
        if (depth > support::json_depth_limit) return fail(kTooDeep);
        ++pos_;
        JsonValue::array_t* items = nullptr;
        if (out != nullptr) {
            *out = JsonValue::array();
            items = &out->get_ref<JsonValue::array_t&>();
        }
        skip_blanks();
        if (at(']')) {
            ++pos_;
            return true;
        }
        for (;;) {
            skip_blanks();
            if (at(']')) return fail("trailing comma");
            if (!value_into(items != nullptr ? &items->emplace_back() : nullptr, depth)) return false;
            skip_blanks();
            if (at_end()) return fail("EOF while parsing a list");
            if (at(']')) break;
            if (!at(',')) return fail("expected `,` or `]`");
            ++pos_;
        }
        ++pos_;
        return true;
    }

    // Skips plain printable ASCII, eight bytes at a time while none of them is a
    // quote, a backslash, a control character or part of a UTF-8 sequence.
    void skip_plain() {
        constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
        const auto has_zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        while (text_.size() - pos_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text_.data() + pos_, 8);
            const std::uint64_t special = ((word - ones * 0x20) & ~word & highs) | has_zero_byte(word ^ (ones * '"')) |
                                          has_zero_byte(word ^ (ones * '\\')) | (word & highs);
            if (special != 0) break;
            pos_ += 8;
        }
        while (pos_ < text_.size() && kBytes[byte(pos_)] == Plain) ++pos_;
    }

    // From the opening quote to past the closing one. Runs of plain characters are
    // copied whole; escapes and UTF-8 sequences are checked one by one.
    bool string_into(std::string* out) {
        ++pos_;
        std::size_t run = pos_;
        const auto flush = [&] {
            if (out != nullptr) out->append(text_.substr(run, pos_ - run));
        };
        for (;;) {
            skip_plain();
            if (at_end()) return fail("EOF while parsing a string");
            switch (kBytes[byte(pos_)]) {
                case Quote:
                    flush();
                    ++pos_;
                    return true;
                case Backslash:
                    flush();
                    if (!escape_into(out)) return false;
                    run = pos_;
                    break;
                case NonAscii:
                    if (!skip_utf8_sequence()) return fail("invalid UTF-8 in a string");
                    break;
                case Control:
                case Plain: return fail("control character (\\u0000-\\u001F) found while parsing a string");
            }
        }
    }

    // One well-formed UTF-8 sequence of two to four bytes (no overlong form, no
    // surrogate, nothing beyond U+10FFFF).
    bool skip_utf8_sequence() {
        const unsigned char lead = byte(pos_);
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (text_.size() - pos_ < length) return false;
        if (byte(pos_ + 1) < low || byte(pos_ + 1) > high) return false;
        for (std::size_t i = 2; i < length; ++i) {
            if (byte(pos_ + i) < 0x80 || byte(pos_ + i) > 0xBF) return false;
        }
        pos_ += length;
        return true;
    }

    std::optional<std::uint32_t> hex4() {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            if (at_end()) {
                fail("EOF while parsing a string");
                return std::nullopt;
            }
            const char c = text_[pos_];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) {
                fail("invalid escape");
                return std::nullopt;
            }
            value = value * 16 + static_cast<std::uint32_t>(digit);
            ++pos_;
        }
        return value;
    }

    bool escape_into(std::string* out) {
        ++pos_;
        if (at_end()) return fail("EOF while parsing a string");
        std::string ignored;
        std::string& to = out != nullptr ? *out : ignored;
        const char kind = text_[pos_];
        switch (kind) {
            case '"': to.push_back('"'); break;
            case '\\': to.push_back('\\'); break;
            case '/': to.push_back('/'); break;
            case 'b': to.push_back('\b'); break;
            case 'f': to.push_back('\f'); break;
            case 'n': to.push_back('\n'); break;
            case 'r': to.push_back('\r'); break;
            case 't': to.push_back('\t'); break;
            case 'u': break;
            default: return fail("invalid escape");
        }
        ++pos_;
        if (kind != 'u') return true;
        auto code = hex4();
        if (!code) return false;
        if (*code >= 0xDC00 && *code <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
        if (*code >= 0xD800 && *code <= 0xDBFF) {
            // A high surrogate stands only with the low one after it.
            if (text_.substr(pos_, 2) != "\\u") return fail("lone leading surrogate in hex escape");
            pos_ += 2;
            const auto low = hex4();
            if (!low) return false;
            if (*low < 0xDC00 || *low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(to, *code);
        return true;
    }

    static void append_utf8(std::string& out, std::uint32_t code) {
        const auto put = [&](std::uint32_t bits) { out.push_back(static_cast<char>(bits)); };
        if (code < 0x80) {
            put(code);
        } else if (code < 0x800) {
            put(0xC0 | (code >> 6));
            put(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            put(0xE0 | (code >> 12));
            put(0x80 | ((code >> 6) & 0x3F));
            put(0x80 | (code & 0x3F));
        } else {
            put(0xF0 | (code >> 18));
            put(0x80 | ((code >> 12) & 0x3F));
            put(0x80 | ((code >> 6) & 0x3F));
            put(0x80 | (code & 0x3F));
        }
    }

    // A whole number that fits 64 bits is an integer (unsigned unless negative);
    // anything else a finite double, read the same under every locale.
    bool number_into(JsonValue* out) {
        const std::size_t start = pos_;
        if (at('-')) ++pos_;
        if (at('0')) {
            ++pos_;
        } else if (at_digit()) {
            while (at_digit()) ++pos_;
        } else {
            return fail(pos_ == start ? "expected value" : "invalid number");
        }
        bool whole = true;
        if (at('.')) {
            ++pos_;
            whole = false;
            if (!at_digit()) return fail("invalid number");
            while (at_digit()) ++pos_;
        }
        if (at('e') || at('E')) {
            ++pos_;
            whole = false;
            if (at('+') || at('-')) ++pos_;
            if (!at_digit()) return fail("invalid number");
            while (at_digit()) ++pos_;
        }
        const std::string_view token = text_.substr(start, pos_ - start);
        const char* first = token.data();
        const char* last = token.data() + token.size();
        if (whole && token.front() == '-') {
            std::int64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc{}) return store(out, value);
        } else if (whole) {
            std::uint64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc{}) return store(out, value);
        }
        static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        const std::string terminated(token);
        const double value = ::strtod_l(terminated.c_str(), nullptr, c_locale);
        if (!std::isfinite(value)) {
            pos_ = start;
            return fail("number out of range");
        }
        return store(out, value);
    }

    template <class Value>
    static bool store(JsonValue* out, Value value) {
        if (out != nullptr) *out = value;
        return true;
    }

    static constexpr std::string_view kTooDeep = "nesting deeper than 256 levels";
    static_assert(support::json_depth_limit == 256);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string reason_;
    std::size_t failed_at_ = 0;
};

// Walking a text the reader has accepted whole: nothing is checked again, and
// nothing is built but what is asked for.
namespace accepted {

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
        ++pos;
    }
    return pos;
}

// Past the closing quote of the string whose opening quote is at `pos`.
std::size_t string_end(std::string_view text, std::size_t pos) {
    for (std::size_t from = pos + 1;;) {
        const auto* quote = static_cast<const char*>(std::memchr(text.data() + from, '"', text.size() - from));
        const auto at = static_cast<std::size_t>(quote - text.data());
        std::size_t backslashes = 0;
        while (at - backslashes > pos + 1 && text[at - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return at + 1;
        from = at + 1;
    }
}

// Past the end of the value that starts at `pos`.
std::size_t value_end(std::string_view text, std::size_t pos) {
    const char first = text[pos];
    if (first == '"') return string_end(text, pos);
    if (first != '[' && first != '{') {
        const auto ends_scalar = [](char c) {
            return c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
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

// Calls visit(element) for each element of an array, in order, while it answers true.
template <class Visit>
void for_each_element(std::string_view array, Visit visit) {
    std::size_t pos = skip_blanks(array, 1);
    if (array[pos] == ']') return;
    for (;;) {
        pos = skip_blanks(array, pos);
        const std::size_t end = value_end(array, pos);
        if (!visit(array.substr(pos, end - pos))) return;
        pos = skip_blanks(array, end);
        if (array[pos] != ',') return;
        ++pos;
    }
}

// Calls visit(quoted key, value) for each member of an object, in order, while it
// answers true.
template <class Visit>
void for_each_member(std::string_view object, Visit visit) {
    std::size_t pos = skip_blanks(object, 1);
    if (object[pos] == '}') return;
    for (;;) {
        pos = skip_blanks(object, pos);
        const std::size_t key_end = string_end(object, pos);
        const std::string_view key = object.substr(pos, key_end - pos);
        pos = skip_blanks(object, skip_blanks(object, key_end) + 1);
        const std::size_t end = value_end(object, pos);
        if (!visit(key, object.substr(pos, end - pos))) return;
        pos = skip_blanks(object, end);
        if (object[pos] != ',') return;
        ++pos;
    }
}

// Whether a key as written (quotes included) stands for `wanted`.
bool key_is(std::string_view quoted, std::string_view wanted) {
    const std::string_view inner = quoted.substr(1, quoted.size() - 2);
    if (inner.find('\\') == std::string_view::npos) return inner == wanted;
    // Escapes only ever make a text shorter than it is written.
    return inner.size() >= wanted.size() && ArgumentReader::string_value(quoted) == wanted;
}

// The value of the last member named `key`, as written.
std::optional<std::string_view> last_member(std::string_view object, std::string_view key) {
    std::optional<std::string_view> found;
    for_each_member(object, [&](std::string_view name, std::string_view value) {
        if (key_is(name, key)) found = value;
        return true;
    });
    return found;
}

// The length in bytes of the string written as `quoted` (quotes included), and
// at least its first `keep` bytes, without building the rest of it.
struct StringStart {
    std::size_t length = 0;
    std::string start;
};

StringStart string_start(std::string_view quoted, std::size_t keep) {
    const std::string_view inner = quoted.substr(1, quoted.size() - 2);
    StringStart out;
    const auto take = [&](std::string_view piece) {
        out.length += piece.size();
        if (out.start.size() < keep) out.start.append(piece.substr(0, keep - out.start.size()));
    };
    for (std::size_t pos = 0; pos < inner.size();) {
        const std::size_t escape = inner.find('\\', pos);
        take(inner.substr(pos, escape == std::string_view::npos ? std::string_view::npos : escape - pos));
        if (escape == std::string_view::npos) break;
        // One escape: a backslash and a character, or a backslash, "u" and four hex
        // digits, followed by the low half when they are the high half of a pair.
        std::size_t end = escape + 2;
        if (inner[escape + 1] == 'u') {
            end = escape + 6;
            const char lead = inner[escape + 2];
            const char second = inner[escape + 3];
            const bool high_half = (lead == 'd' || lead == 'D') && std::strchr("89abAB", second) != nullptr;
            if (high_half) end += 6;
        }
        take(ArgumentReader::string_value("\"" + std::string(inner.substr(escape, end - escape)) + "\""));
        pos = end;
    }
    return out;
}

}  // namespace accepted

// A text found where it does not belong is quoted whole while it is short; a long
// one is named by its length and a short quoted start, so that a refusal never
// copies, let alone escapes, megabytes of it.
constexpr std::size_t kQuotedWhole = 64;
constexpr std::size_t kQuotedStart = 16;  // characters

std::string describe_long_string(std::size_t length, std::string_view start) {
    std::size_t cut = 0;
    for (std::size_t characters = 0; cut < start.size() && characters < kQuotedStart; ++characters) {
        const auto lead = static_cast<unsigned char>(start[cut]);
        cut += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    return "string of " + std::to_string(length) + " bytes starting " +
           support::debug_quote(start.substr(0, std::min(cut, start.size())));
}

std::string describe_string(std::string_view value) {
    if (value.size() <= kQuotedWhole) return "string " + support::debug_quote(value);
    return describe_long_string(value.size(), value);
}

// The shortest text that reads back as the same double, always with a "." or an
// exponent so that it never looks like an integer: 4.0, 1.5, 0.001, 1e300, 1.5e-7.
std::string float_text(double value) {
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    const std::string_view scientific(buffer, written.ptr);  // d[.ddd]e±XX
    const std::size_t e = scientific.find('e');
    std::string digits(scientific.substr(0, e));
    std::erase(digits, '.');
    int exponent = 0;
    std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(),
                    exponent);

    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    std::string out = std::signbit(value) ? "-" : "";
    if (point >= length && point <= 16) {
        out += digits + std::string(point - length, '0') + ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, point) + "." + digits.substr(point);
    } else if (point > -5 && point <= 0) {
        out += "0." + std::string(-point, '0') + digits;
    } else if (length == 1) {
        out += digits + "e" + std::to_string(exponent);
    } else {
        out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exponent);
    }
    return out;
}

// A value as written in arguments the reader has accepted, without blanks around it.
using Written = std::string_view;

std::string describe_written(Written value) {
    if (value.front() == '[') return "sequence";
    if (value.front() == '{') return "map";
    if (value.front() == '"') {
        // Four bytes hold any character, so the start keeps whole characters enough.
        const auto [length, start] = accepted::string_start(value, std::max(kQuotedWhole, 4 * kQuotedStart));
        if (length <= kQuotedWhole) return describe_string(start);
        return describe_long_string(length, start);
    }
    return describe_found(*ArgumentReader(value).read());
}

std::string invalid_type(Written found, std::string_view expected) {
    return "invalid type: " + describe_written(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// A call's memory stays bounded by its text whatever its shape. A list read from
// the arguments takes its texts and, per element, far more than the few bytes an
// element is written in: a list of one-letter texts takes ten times its text, and
// the store and the answer hold it several times over again. So the elements'
// own cost may add at most 1 MiB to the list's text, some twenty thousand
// elements, far more than any content's assets or any plan's scope.
constexpr std::size_t kHeldBeyondText = 1 << 20;

bool holdable(std::size_t held, Written list) { return held <= list.size() + kHeldBeyondText; }

// What a std::string of up to `length` bytes takes: the object itself and, past
// its inline buffer, a heap block with the terminating NUL and the allocator's header.
std::size_t string_bytes(std::size_t length) { return sizeof(std::string) + (length < 16 ? 0 : length + 1 + 16); }

std::string too_large(std::size_t count) {
    return "a sequence of " + std::to_string(count) + " elements is too large to hold";
}

std::expected<std::string, std::string> read_text(Written value) {
    if (value.front() != '"') return std::unexpected(invalid_type(value, "a string"));
    return ArgumentReader::string_value(value);
}

std::expected<std::optional<std::string>, std::string> read_optional_text(Written value) {
    if (value == "null") return std::nullopt;
    return read_text(value);
}

std::expected<std::uint32_t, std::string> read_u32(Written value) {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    if (value.front() != '-' && (value.front() < '0' || value.front() > '9')) {
        return std::unexpected(invalid_type(value, "u32"));
    }
    const JsonValue number = *ArgumentReader(value).read();
    if (number.is_number_unsigned() && number.get<std::uint64_t>() <= kMax) {
        return static_cast<std::uint32_t>(number.get<std::uint64_t>());
    }
    if (number.is_number_integer()) {
        // Every whole number from 0 up reads as unsigned, so a signed zero was written -0.
        if (number.get<std::int64_t>() == 0) return 0u;
    }
    if (number.is_number_integer() || number.is_number_unsigned()) {
        // Negative, or a whole number beyond the range.
        return std::unexpected("invalid value: " + describe_found(number) + ", expected u32");
    }
    return std::unexpected(invalid_type(value, "u32"));
}

std::expected<std::vector<std::string>, std::string> read_text_list(Written value) {
    if (value.front() != '[') return std::unexpected(invalid_type(value, "a sequence"));
    // Counted and checked before anything is built, so that a list too large to
    // hold is refused without being held first.
    std::size_t count = 0, held = 0;
    std::optional<std::string> failure;
    accepted::for_each_element(value, [&](Written item) {
        if (item.front() != '"') {
            failure = invalid_type(item, "a string");
            return false;
        }
        ++count;
        held += string_bytes(item.size() - 2);
        return true;
    });
    if (failure) return std::unexpected(std::move(*failure));
    if (!holdable(held, value)) return std::unexpected(too_large(count));
    std::vector<std::string> items;
    items.reserve(count);
    accepted::for_each_element(value, [&](Written item) {
        items.push_back(ArgumentReader::string_value(item));
        return true;
    });
    return items;
}

// One field of a record read from an object or an array: its key, whether it may
// be left out, and how its value is read into the record.
struct Field {
    std::string_view key;
    bool required;
    std::function<std::expected<void, std::string>(Written)> read;
};

template <class T, class Reader>
auto into(T& target, Reader reader) {
    return [&target, reader](Written value) -> std::expected<void, std::string> {
        auto read = reader(value);
        if (!read) return std::unexpected(std::move(read.error()));
        target = std::move(*read);
        return {};
    };
}

// A record is an object whose members are taken in the byte order of their keys
// (other keys skipped, a repeated one refused, the first missing required field in
// declaration order named), or an array of exactly its fields in declaration order.
std::expected<void, std::string> read_record(Written value, std::string_view name, std::span<const Field> fields) {
    if (value.front() == '{') {
        // Only members that are fields are kept, and of each field at most the
        // two that make it repeated: an object of a million other keys holds nothing.
        struct Member {
            std::string_view key;
            std::size_t field;
            Written value;
        };
        std::vector<Member> members;
        std::vector<int> occurrences(fields.size(), 0);
        accepted::for_each_member(value, [&](Written key, Written member) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (!accepted::key_is(key, fields[i].key)) continue;
                if (occurrences[i]++ < 2) members.push_back({fields[i].key, i, member});
                break;
            }
            return true;
        });
        std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });

        std::vector<bool> seen(fields.size(), false);
        for (const Member& member : members) {
            if (seen[member.field]) return std::unexpected("duplicate field `" + std::string(member.key) + "`");
            seen[member.field] = true;
            if (auto read = fields[member.field].read(member.value); !read) return read;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].required && !seen[i]) return std::unexpected("missing field `" + std::string(fields[i].key) + "`");
        }
        return {};
    }
    if (value.front() == '[') {
        std::size_t length = 0;
        std::optional<std::string> failure;
        accepted::for_each_element(value, [&](Written item) {
            if (length < fields.size()) {
                if (auto read = fields[length].read(item); !read) {
                    failure = std::move(read.error());
                    return false;
                }
            }
            ++length;
            return true;
        });
        if (failure) return std::unexpected(std::move(*failure));
        if (length < fields.size()) {
            return std::unexpected(invalid_length(
                length, "struct " + std::string(name) + " with " + std::to_string(fields.size()) + " elements"));
        }
        if (length > fields.size()) return std::unexpected(invalid_length(length, "fewer elements in array"));
        return {};
    }
    return std::unexpected(invalid_type(value, "struct " + std::string(name)));
}

std::expected<ContentAsset, std::string> read_content_asset(Written value) {
    ContentAsset asset;
    const Field fields[] = {
        {"id", true, into(asset.id, read_text)},
        {"kind", true, into(asset.kind, read_text)},
    };
    if (auto read = read_record(value, "ContentAsset", fields); !read) return std::unexpected(std::move(read.error()));
    return asset;
}

std::expected<std::vector<ContentAsset>, std::string> read_content_assets(Written value) {
    if (value.front() != '[') return std::unexpected(invalid_type(value, "a sequence"));
    std::size_t count = 0, held = 0;
    accepted::for_each_element(value, [&](Written item) {
        ++count;
        // Its two texts together are no longer than the item as written.
        held += sizeof(ContentAsset) + (item.size() < 16 ? 0 : item.size() + 2 * (1 + 16));
        return true;
    });
    if (!holdable(held, value)) return std::unexpected(too_large(count));
    std::vector<ContentAsset> assets;
    assets.reserve(count);
    std::optional<std::string> failure;
    accepted::for_each_element(value, [&](Written item) {
        auto asset = read_content_asset(item);
        if (!asset) {
            failure = std::move(asset.error());
            return false;
        }
        assets.push_back(std::move(*asset));
        return true;
    });
    if (failure) return std::unexpected(std::move(*failure));
    return assets;
}

std::expected<ContentEdit, std::string> read_content_edit(Written value) {
    ContentEdit edit;
    const Field fields[] = {
        {"id", false, into(edit.id, read_optional_text)},
        {"accountId", true, into(edit.account_id, read_text)},
        {"format", true, into(edit.format, read_text)},
        {"title", true, into(edit.title, read_text)},
        {"body", true, into(edit.body, read_text)},
        {"script", true, into(edit.script, read_text)},
        {"scheduledTime", true, into(edit.scheduled_time, read_text)},
        {"assets", true, into(edit.assets, read_content_assets)},
    };
    if (auto read = read_record(value, "ContentEdit", fields); !read) return std::unexpected(std::move(read.error()));
    return edit;
}

std::expected<TaskCreate, std::string> read_task_create(Written value) {
    TaskCreate task;
    const Field fields[] = {
        {"contentId", true, into(task.content_id, read_text)},
        {"title", true, into(task.title, read_text)},
        {"detail", true, into(task.detail, read_text)},
        {"status", true, into(task.status, read_text)},
    };
    if (auto read = read_record(value, "TaskCreate", fields); !read) return std::unexpected(std::move(read.error()));
    return task;
}

}  // namespace

std::optional<JsonValue> parse_json_keeping_duplicates(std::string_view text) { return ArgumentReader(text).read(); }

const JsonValue* find_member(const JsonValue& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto& members = object.get_ref<const JsonValue::object_t&>();
    const auto last = std::ranges::find(members.rbegin(), members.rend(), key,
                                        [](const auto& member) { return std::string_view(member.first); });
    return last == members.rend() ? nullptr : &last->second;
}

std::string describe_found(const JsonValue& value) {
    switch (value.type()) {
        case JsonValue::value_t::null: return "null";
        case JsonValue::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case JsonValue::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case JsonValue::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case JsonValue::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
        case JsonValue::value_t::string: return describe_string(value.get_ref<const std::string&>());
        case JsonValue::value_t::array: return "sequence";
        case JsonValue::value_t::object: return "map";
        case JsonValue::value_t::binary:
        case JsonValue::value_t::discarded: break;
    }
    return "unknown value";  // neither comes out of parsing JSON text
}

CallArgs::CallArgs(std::string command, std::string_view args_json) : command_(std::move(command)) {
    // Checked whole once; every argument is then found and read in the text itself,
    // and nothing of the arguments is built that the command does not ask for.
    ArgumentReader reader(args_json);
    if (!reader.check()) {
        refusal_ = reader.failure();
        return;
    }
    const std::size_t start = accepted::skip_blanks(args_json, args_json.starts_with("\xEF\xBB\xBF") ? 3 : 0);
    if (args_json[start] == '{') {
        object_ = args_json.substr(start, args_json.find_last_not_of(" \t\r\n") + 1 - start);
    }
}

std::optional<std::string_view> CallArgs::json_text(std::string_view key) const {
    if (refusal_ || object_.empty()) return std::nullopt;
    return accepted::last_member(object_, key);
}

template <class Read>
auto CallArgs::read(std::string_view key, Read reader) const -> decltype(reader(std::string_view())) {
    const auto rejection = [&](const std::string& reason) {
        return std::unexpected("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
    };
    if (refusal_) return rejection("arguments are not valid JSON: " + *refusal_);
    const std::optional<std::string_view> written = json_text(key);
    if (!written) return rejection("command " + command_ + " missing required key " + std::string(key));
    auto read = reader(*written);
    if (!read) return rejection(read.error());
    return read;
}

std::expected<std::string, std::string> CallArgs::text(std::string_view key) const { return read(key, read_text); }

std::expected<std::string_view, std::string> CallArgs::text_view(std::string_view key) const {
    // A string without escapes is its own text between the quotes.
    if (const auto written = json_text(key);
        written && written->starts_with('"') && written->find('\\') == std::string_view::npos) {
        return written->substr(1, written->size() - 2);
    }
    auto text = read(key, read_text);
    if (!text) return std::unexpected(std::move(text.error()));
    return unescaped_.emplace_back(std::move(*text));
}

std::expected<std::uint32_t, std::string> CallArgs::u32(std::string_view key) const { return read(key, read_u32); }

std::expected<std::vector<std::string>, std::string> CallArgs::text_list(std::string_view key) const {
    return read(key, read_text_list);
}

std::expected<ContentEdit, std::string> CallArgs::content_edit(std::string_view key) const {
    return read(key, read_content_edit);
}

std::expected<TaskCreate, std::string> CallArgs::task_create(std::string_view key) const {
    return read(key, read_task_create);
}

}  // namespace veltrim::host
