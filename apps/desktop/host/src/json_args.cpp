#include "veltrim/host/json_args.hpp"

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

#include "veltrim/support/text.hpp"

namespace veltrim::host {

namespace {

using media_store::ContentAsset;
using media_store::ContentEdit;
using media_store::TaskCreate;

// Reads one JSON text (RFC 8259) into a value tree of its own making, for two
// reasons: a repeated key becomes a second member instead of overwriting the
// first (nlohmann's own tree keeps only one), and a long string, such as an
// imported video's Base64 text of up to 140 MB, is scanned at memory speed, and
// need not be copied at all (see `members`). What it accepts, and the values it
// reads, are those of nlohmann's strict parser.
class ArgumentReader {
public:
    // One member of an object: its key and the JSON text of its value.
    using RawMember = std::pair<std::string, std::string_view>;

    explicit ArgumentReader(std::string_view text) : text_(text) {}

    std::optional<JsonValue> read() {
        JsonValue value;
        if (!whole_text(&value)) return std::nullopt;
        return value;
    }

    // Checks the text without building its value. Answers the members of an
    // object (none for another value), or nothing when the text is no JSON.
    std::optional<std::vector<RawMember>> members() {
        std::vector<RawMember> found;
        members_ = &found;
        if (!whole_text(nullptr)) return std::nullopt;
        return found;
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

    // Arguments are a handful of flat records; anything nested deeper than this is
    // not one of them, and refusing it keeps every later walk over the value shallow.
    static constexpr std::size_t kMaxDepth = 256;

    bool whole_text(JsonValue* out) {
        if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;  // a byte order mark is no part of the value
        if (!value_into(out, 0)) return false;
        skip_blanks();
        return pos_ == text_.size();
    }

    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool at_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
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
        if (pos_ >= text_.size()) return false;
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
        if (text_.substr(pos_, literal.size()) != literal) return false;
        pos_ += literal.size();
        if (out != nullptr) *out = value;
        return true;
    }

    bool object_into(JsonValue* out, std::size_t depth) {
        if (depth > kMaxDepth) return false;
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
            std::string key;
            if (!at('"') || !string_into(&key)) return false;
            skip_blanks();
            if (!at(':')) return false;
            ++pos_;
            skip_blanks();
            const std::size_t value_start = pos_;
            JsonValue* value = nullptr;
            if (members != nullptr) value = &members->emplace_back(key, nullptr).second;
            if (!value_into(value, depth)) return false;
            if (depth == 1 && members_ != nullptr) {
                members_->emplace_back(std::move(key), text_.substr(value_start, pos_ - value_start));
            }
            skip_blanks();
            if (!at(',')) break;
            ++pos_;
        }
        if (!at('}')) return false;
        ++pos_;
        return true;
    }

    bool array_into(JsonValue* out, std::size_t depth) {
        if (depth > kMaxDepth) return false;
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
            if (!value_into(items != nullptr ? &items->emplace_back() : nullptr, depth)) return false;
            skip_blanks();
            if (!at(',')) break;
            ++pos_;
        }
        if (!at(']')) return false;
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
            if (pos_ >= text_.size()) return false;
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
                    if (!skip_utf8_sequence()) return false;
                    break;
                case Control:
                case Plain: return false;  // a raw control character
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
        if (text_.size() - pos_ < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text_[pos_ + i];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        pos_ += 4;
        return value;
    }

    bool escape_into(std::string* out) {
        ++pos_;
        if (pos_ >= text_.size()) return false;
        std::string ignored;
        std::string& to = out != nullptr ? *out : ignored;
        const char kind = text_[pos_++];
        switch (kind) {
            case '"': to.push_back('"'); return true;
            case '\\': to.push_back('\\'); return true;
            case '/': to.push_back('/'); return true;
            case 'b': to.push_back('\b'); return true;
            case 'f': to.push_back('\f'); return true;
            case 'n': to.push_back('\n'); return true;
            case 'r': to.push_back('\r'); return true;
            case 't': to.push_back('\t'); return true;
            case 'u': break;
            default: return false;
        }
        auto code = hex4();
        if (!code || (*code >= 0xDC00 && *code <= 0xDFFF)) return false;
        if (*code >= 0xD800 && *code <= 0xDBFF) {
            // A high surrogate stands only with the low one after it.
            if (text_.substr(pos_, 2) != "\\u") return false;
            pos_ += 2;
            const auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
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
            return false;
        }
        bool whole = true;
        if (at('.')) {
            ++pos_;
            whole = false;
            if (!at_digit()) return false;
            while (at_digit()) ++pos_;
        }
        if (at('e') || at('E')) {
            ++pos_;
            whole = false;
            if (at('+') || at('-')) ++pos_;
            if (!at_digit()) return false;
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
        return std::isfinite(value) && store(out, value);
    }

    template <class Value>
    static bool store(JsonValue* out, Value value) {
        if (out != nullptr) *out = value;
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<RawMember>* members_ = nullptr;  // collects the outermost object's members
};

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

std::string invalid_type(const JsonValue& found, std::string_view expected) {
    return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// One field of a record read from an object or an array: its key, whether it may
// be left out, and how its value is read into the record.
struct Field {
    std::string_view key;
    bool required;
    std::function<std::expected<void, std::string>(const JsonValue&)> read;
};

template <class T, class Reader>
auto into(T& target, Reader reader) {
    return [&target, reader](const JsonValue& value) -> std::expected<void, std::string> {
        auto read = reader(value);
        if (!read) return std::unexpected(std::move(read.error()));
        target = std::move(*read);
        return {};
    };
}

std::expected<std::optional<std::string>, std::string> read_optional_text(const JsonValue& value) {
    if (value.is_null()) return std::nullopt;
    return read_text(value);
}

// A record is an object whose members are taken in the byte order of their keys
// (other keys skipped, a repeated one refused, the first missing required field in
// declaration order named), or an array of exactly its fields in declaration order.
std::expected<void, std::string> read_record(const JsonValue& value, std::string_view name,
                                             std::span<const Field> fields) {
    if (value.is_object()) {
        std::vector<const JsonValue::object_t::value_type*> members;
        for (const auto& member : value.get_ref<const JsonValue::object_t&>()) members.push_back(&member);
        std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

        std::vector<bool> seen(fields.size(), false);
        for (const auto* member : members) {
            const auto field = std::ranges::find(fields, std::string_view(member->first), &Field::key);
            if (field == fields.end()) continue;
            const auto index = static_cast<std::size_t>(field - fields.begin());
            if (seen[index]) return std::unexpected("duplicate field `" + member->first + "`");
            seen[index] = true;
            if (auto read = field->read(member->second); !read) return read;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].required && !seen[i]) return std::unexpected("missing field `" + std::string(fields[i].key) + "`");
        }
        return {};
    }
    if (value.is_array()) {
        const std::size_t length = value.size();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i >= length) {
                return std::unexpected(invalid_length(
                    length, "struct " + std::string(name) + " with " + std::to_string(fields.size()) + " elements"));
            }
            if (auto read = fields[i].read(value[i]); !read) return read;
        }
        if (length > fields.size()) return std::unexpected(invalid_length(length, "fewer elements in array"));
        return {};
    }
    return std::unexpected(invalid_type(value, "struct " + std::string(name)));
}

std::expected<ContentAsset, std::string> read_content_asset(const JsonValue& value) {
    ContentAsset asset;
    const Field fields[] = {
        {"id", true, into(asset.id, read_text)},
        {"kind", true, into(asset.kind, read_text)},
    };
    if (auto read = read_record(value, "ContentAsset", fields); !read) return std::unexpected(std::move(read.error()));
    return asset;
}

std::expected<std::vector<ContentAsset>, std::string> read_content_assets(const JsonValue& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<ContentAsset> assets;
    assets.reserve(value.size());
    for (const JsonValue& item : value) {
        auto asset = read_content_asset(item);
        if (!asset) return std::unexpected(std::move(asset.error()));
        assets.push_back(std::move(*asset));
    }
    return assets;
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
        case JsonValue::value_t::string: return "string " + support::debug_quote(value.get_ref<const std::string&>());
        case JsonValue::value_t::array: return "sequence";
        case JsonValue::value_t::object: return "map";
        case JsonValue::value_t::binary:
        case JsonValue::value_t::discarded: break;
    }
    return "unknown value";  // neither comes out of parsing JSON text
}

std::expected<std::string, std::string> read_text(const JsonValue& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

std::expected<std::uint32_t, std::string> read_u32(const JsonValue& value) {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= kMax) {
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        // Negative, or a whole number beyond the range.
        return std::unexpected("invalid value: " + describe_found(value) + ", expected u32");
    }
    return std::unexpected(invalid_type(value, "u32"));
}

std::expected<std::vector<std::string>, std::string> read_text_list(const JsonValue& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::string> items;
    items.reserve(value.size());
    for (const JsonValue& item : value) {
        auto text = read_text(item);
        if (!text) return std::unexpected(std::move(text.error()));
        items.push_back(std::move(*text));
    }
    return items;
}

std::expected<ContentEdit, std::string> read_content_edit(const JsonValue& value) {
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

std::expected<TaskCreate, std::string> read_task_create(const JsonValue& value) {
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

CallArgs::CallArgs(std::string command, std::string_view args_json) : command_(std::move(command)) {
    // Arguments that are no JSON, or no object, have no members: every key is missing.
    if (auto members = ArgumentReader(args_json).members()) members_ = std::move(*members);
}

const std::string_view* CallArgs::find(std::string_view key) const {
    const auto last = std::ranges::find(members_.rbegin(), members_.rend(), key,
                                        [](const auto& member) { return std::string_view(member.first); });
    return last == members_.rend() ? nullptr : &last->second;
}

template <class Read>
auto CallArgs::read(std::string_view key, Read reader) const -> decltype(reader(std::declval<const JsonValue&>())) {
    const auto rejection = [&](const std::string& reason) {
        return std::unexpected("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
    };
    const std::string_view* raw = find(key);
    if (raw == nullptr) return rejection("command " + command_ + " missing required key " + std::string(key));
    // Checked when the arguments were read: it is one JSON value.
    const std::optional<JsonValue> value = ArgumentReader(*raw).read();
    auto read = reader(*value);
    if (!read) return rejection(read.error());
    return read;
}

std::expected<std::string, std::string> CallArgs::text(std::string_view key) const { return read(key, read_text); }

std::expected<std::string_view, std::string> CallArgs::text_view(std::string_view key) const {
    // A string without escapes is its own text between the quotes.
    if (const std::string_view* raw = find(key); raw != nullptr && raw->starts_with('"') &&
                                                 raw->find('\\') == std::string_view::npos) {
        return raw->substr(1, raw->size() - 2);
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
