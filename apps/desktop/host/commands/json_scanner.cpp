/*
 * Reads JSON text by recursive descent with a single cursor, pos_, over the borrowed text_. Each
 * reader takes an optional output: given a JsonValue it builds the value, and given nullptr it
 * only validates, so check() and read() follow the same path and accept the same texts. The first
 * failure's reason and position are kept and later turned into a line and column by failure().
 * Object members are appended in order, so repeated keys survive parsing, and find_member then
 * resolves a key to its last occurrence. Containers may nest at most 256 deep.
 */
#include "veltrim/host/commands/json_scanner.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "veltrim/support/json_reader.hpp"
#include "veltrim/support/text_place.hpp"

namespace veltrim::host {

namespace {

constexpr std::string_view kTooDeep = "nesting deeper than 256 levels";
// Ties the number in the message to the limit the readers check.
static_assert(support::json_depth_limit == 256);

}  // namespace

std::optional<JsonValue> JsonScanner::read() {
    JsonValue value;
    // Returns nothing on any failure; failure() then gives the reason.
    if (!whole_text(&value)) return std::nullopt;
    return value;
}

bool JsonScanner::check() {
    return whole_text(nullptr);
}

std::string JsonScanner::failure() const {
    // Meant for use after a failed read or check; it gives the reason followed by the line and
    // column that text_place computes for the failing offset.
    const support::TextPlace place = support::text_place(text_, failed_at_);
    return reason_ + " at line " + std::to_string(place.line) + " column " +
           std::to_string(place.column);
}

std::string JsonScanner::string_value(std::string_view quoted) {
    // quoted must begin at the opening quote, which string_into steps over without looking at it.
    JsonScanner reader(quoted);
    std::string value;
    reader.string_into(&value);
    return value;
}

bool JsonScanner::whole_text(JsonValue* out) {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;  // a byte order mark is no part of the value
    // Depth starts at 0 and each container adds one before its check, so the outermost object is
    // depth 1.
    if (!value_into(out, 0)) return false;
    skip_blanks();
    // fail() returns false, so this line yields true only at the end of the text.
    return pos_ == text_.size() || fail("trailing characters");
}

// Keeps the first reason only: the outer readers give up after an inner one has.
bool JsonScanner::fail(std::string_view reason) {
    if (reason_.empty()) {
        reason_ = reason;
        // Clamped so the recorded offset never lies past the end of the text.
        failed_at_ = std::min(pos_, text_.size());
    }
    return false;
}

void JsonScanner::skip_blanks() {
    // Only these four JSON whitespace characters count; a form feed or a non-breaking space is an
    // error.
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
        ++pos_;
    }
}

bool JsonScanner::value_into(JsonValue* out, std::size_t depth) {
    skip_blanks();
    if (at_end()) return fail("EOF while parsing a value");
    switch (text_[pos_]) {
        case '{':
            return object_into(out, depth + 1);
        case '[':
            return array_into(out, depth + 1);
        case '"': {
            // With no output the string is only validated, so no copy is made.
            if (out == nullptr) return string_into(nullptr);
            std::string text;
            if (!string_into(&text)) return false;
            *out = std::move(text);
            return true;
        }
        case 't':
            return literal_into(out, "true", true);
        case 'f':
            return literal_into(out, "false", false);
        case 'n':
            return literal_into(out, "null", nullptr);
        default:
            // Any other first character lands here, where a character that starts no number gives
            // "expected value".
            return number_into(out);
    }
}

template <class Value>
bool JsonScanner::literal_into(JsonValue* out, std::string_view literal, Value value) {
    // Compared byte by byte: "tru" fails with EOF and "trux" with expected ident; "truex" passes
    // here and is caught later as trailing or misplaced text.
    for (const char c : literal) {
        if (at_end()) return fail("EOF while parsing a value");
        if (text_[pos_] != c) return fail("expected ident");
        ++pos_;
    }
    if (out != nullptr) *out = value;
    return true;
}

bool JsonScanner::object_into(JsonValue* out, std::size_t depth) {
    // Checked before the brace is consumed, so the failure points at the brace that opens level
    // 257.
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
        // A closing brace right after a comma, as in {"a":1,}, is reported as a trailing comma.
        if (!at('"')) return fail(at('}') ? "trailing comma" : "key must be a string");
        std::string key;
        if (!string_into(members != nullptr ? &key : nullptr)) return false;
        skip_blanks();
        if (at_end()) return fail("EOF while parsing an object");
        if (!at(':')) return fail("expected `:`");
        ++pos_;
        JsonValue* value = nullptr;
        // The member is appended before its value is read, so the value is filled in place; after
        // a failure, read() drops the half-built object.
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

bool JsonScanner::array_into(JsonValue* out, std::size_t depth) {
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
        // Reachable only after a comma, since an empty array has already returned above, so [1,]
        // fails here.
        if (at(']')) return fail("trailing comma");
        // A null element is appended first and then overwritten by the value read into it.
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
void JsonScanner::skip_plain() {
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    const auto has_zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    // Only whole eight-byte words are loaded, so the memcpy stays inside the text.
    while (text_.size() - pos_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, text_.data() + pos_, 8);
        // The first term is nonzero when some byte is below 0x20, the next two when a byte equals
        // a quote or a backslash, and the last when a byte has its high bit set; any of these ends
        // the eight-byte steps.
        const std::uint64_t special = ((word - ones * 0x20) & ~word & highs) |
                                      has_zero_byte(word ^ (ones * '"')) |
                                      has_zero_byte(word ^ (ones * '\\')) | (word & highs);
        if (special != 0) break;
        pos_ += 8;
    }
    while (pos_ < text_.size() && kBytes[byte(pos_)] == Plain) ++pos_;
}

// From the opening quote to past the closing one. Runs of plain characters are
// copied whole; escapes and UTF-8 sequences are checked one by one.
bool JsonScanner::string_into(std::string* out) {
    ++pos_;
    // run marks the start of text that has been read but not yet copied to out.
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
                // The next run starts after the escape, whose decoded form has already been
                // appended.
                run = pos_;
                break;
            case NonAscii:
                // A valid sequence stays part of the current run and is copied by the next flush.
                if (!skip_utf8_sequence()) return fail("invalid UTF-8 in a string");
                break;
            case Control:
            case Plain:
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
    }
}

// One well-formed UTF-8 sequence of two to four bytes (no overlong form, no
// surrogate, nothing beyond U+10FFFF).
bool JsonScanner::skip_utf8_sequence() {
    const unsigned char lead = byte(pos_);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 needs a second byte of at least A0 to rule out overlong forms, and ED at most 9F to
        // rule out surrogates.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 needs at least 90 to rule out overlong forms, and F4 at most 8F to stop at U+10FFFF;
        // leads C0, C1 and anything above F4 fall to the else.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return false;
    }
    // A sequence cut off by the end of the text is rejected.
    if (text_.size() - pos_ < length) return false;
    if (byte(pos_ + 1) < low || byte(pos_ + 1) > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(pos_ + i) < 0x80 || byte(pos_ + i) > 0xBF) return false;
    }
    pos_ += length;
    return true;
}

// Reads exactly four hex digits of either case, so "00e9" gives 0xE9; on failure pos_ rests on the
// offending character.
std::optional<std::uint32_t> JsonScanner::hex4() {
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

bool JsonScanner::escape_into(std::string* out) {
    ++pos_;
    if (at_end()) return fail("EOF while parsing a string");
    std::string ignored;
    // When only validating, the decoded escape goes to a throwaway string.
    std::string& to = out != nullptr ? *out : ignored;
    const char kind = text_[pos_];
    switch (kind) {
        case '"':
            to.push_back('"');
            break;
        case '\\':
            to.push_back('\\');
            break;
        case '/':
            to.push_back('/');
            break;
        case 'b':
            to.push_back('\b');
            break;
        case 'f':
            to.push_back('\f');
            break;
        case 'n':
            to.push_back('\n');
            break;
        case 'r':
            to.push_back('\r');
            break;
        case 't':
            to.push_back('\t');
            break;
        case 'u':
            break;
        default:
            return fail("invalid escape");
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

// Encodes one code point, at most U+10FFFF as escape_into produces them; 0xE9 becomes the bytes C3
// A9.
void JsonScanner::append_utf8(std::string& out, std::uint32_t code) {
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
bool JsonScanner::number_into(JsonValue* out) {
    const std::size_t start = pos_;
    if (at('-')) ++pos_;
    // A leading zero ends the integer part, so "01" reads 0 and leaves 1 as trailing characters.
    if (at('0')) {
        ++pos_;
    } else if (at_digit()) {
        while (at_digit()) ++pos_;
    } else {
        // A lone minus gives "invalid number", and a character that starts no value gives
        // "expected value".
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
    // A whole number too big for its 64-bit type fails from_chars and falls through to the double,
    // so 18446744073709551616 becomes about 1.8e19.
    if (whole && token.front() == '-') {
        std::int64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc{}) return store(out, value);
    } else if (whole) {
        std::uint64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc{}) return store(out, value);
    }
    // strtod_l under a C locale, created once, reads '.' as the decimal point whatever the process
    // locale is; the copy supplies the terminating zero that strtod_l needs.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string terminated(token);
    const double value = ::strtod_l(terminated.c_str(), nullptr, c_locale);
    if (!std::isfinite(value)) {
        // Rewound so the failure points at the number's start; 1e400 fails here.
        pos_ = start;
        return fail("number out of range");
    }
    return store(out, value);
}

template <class Value>
bool JsonScanner::store(JsonValue* out, Value value) {
    if (out != nullptr) *out = value;
    return true;
}

std::optional<JsonValue> parse_json_keeping_duplicates(std::string_view text) {
    return JsonScanner(text).read();
}

const JsonValue* find_member(const JsonValue& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto& members = object.get_ref<const JsonValue::object_t&>();
    const auto last =
        std::ranges::find(members.rbegin(), members.rend(), key,
                          [](const auto& member) { return std::string_view(member.first); });
    // Searched from the end, so for {"a":1,"a":2} key a yields 2; a non-object or an absent key
    // gives nullptr.
    return last == members.rend() ? nullptr : &last->second;
}

}  // namespace veltrim::host
