#include "veltrim/host/json_args.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <span>

namespace veltrim::host {

namespace {

using media_store::ContentAsset;
using media_store::ContentEdit;
using media_store::TaskCreate;

// Arguments are a handful of flat records; anything nested deeper than this is
// not one of them, and refusing it keeps every later walk over the value shallow.
constexpr std::size_t kMaxDepth = 256;

// Builds the value tree itself so that a repeated key becomes a second member
// instead of overwriting the first (nlohmann's own tree keeps only one).
class DuplicateKeepingBuilder {
public:
    using number_integer_t = JsonValue::number_integer_t;
    using number_unsigned_t = JsonValue::number_unsigned_t;
    using number_float_t = JsonValue::number_float_t;
    using string_t = JsonValue::string_t;
    using binary_t = JsonValue::binary_t;

    bool null() { return put(nullptr) != nullptr; }
    bool boolean(bool value) { return put(value) != nullptr; }
    bool number_integer(number_integer_t value) { return put(value) != nullptr; }
    bool number_unsigned(number_unsigned_t value) { return put(value) != nullptr; }
    bool number_float(number_float_t value, const string_t&) { return put(value) != nullptr; }
    bool string(string_t& value) { return put(std::move(value)) != nullptr; }
    bool binary(binary_t&) { return false; }  // JSON text has none

    bool start_object(std::size_t) { return open(JsonValue::object()); }
    bool start_array(std::size_t) { return open(JsonValue::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& key) {
        // The object's storage is a vector of members; appending to it directly is
        // what keeps a repeated key.
        auto& members = static_cast<JsonValue::object_t::Container&>(open_.back()->get_ref<JsonValue::object_t&>());
        members.emplace_back(std::move(key), nullptr);
        slot_ = &members.back().second;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    JsonValue take() { return std::move(root_); }

private:
    // Places a finished value where the parser is: the root, the next item of the
    // open array, or the member whose key came last. Only the innermost open
    // container grows, so the pointers to the outer ones stay valid.
    JsonValue* put(JsonValue value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        JsonValue& container = *open_.back();
        if (container.is_array()) {
            auto& items = container.get_ref<JsonValue::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }

    bool open(JsonValue container) {
        if (open_.size() >= kMaxDepth) return false;
        open_.push_back(put(std::move(container)));
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    JsonValue root_;
    std::vector<JsonValue*> open_;
    JsonValue* slot_ = nullptr;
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

std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    char escaped[16];
                    std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out.push_back(c);
                }
        }
    }
    return out + "\"";
}

std::optional<JsonValue> parse_json_keeping_duplicates(std::string_view text) {
    DuplicateKeepingBuilder builder;
    if (!JsonValue::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true, false)) return std::nullopt;
    return builder.take();
}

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
        case JsonValue::value_t::string: return "string " + quoted_text(value.get_ref<const std::string&>());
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

CallArgs::CallArgs(std::string command, std::string_view args_json)
    : command_(std::move(command)), args_(parse_json_keeping_duplicates(args_json)) {}

template <class Read>
auto CallArgs::read(std::string_view key, Read reader) const -> decltype(reader(std::declval<const JsonValue&>())) {
    const auto rejection = [&](const std::string& reason) {
        return std::unexpected("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
    };
    const JsonValue* value = args_ ? find_member(*args_, key) : nullptr;
    if (value == nullptr) return rejection("command " + command_ + " missing required key " + std::string(key));
    auto read = reader(*value);
    if (!read) return rejection(read.error());
    return read;
}

std::expected<std::string, std::string> CallArgs::text(std::string_view key) const { return read(key, read_text); }

std::expected<std::string_view, std::string> CallArgs::text_view(std::string_view key) const {
    return read(key, [](const JsonValue& value) -> std::expected<std::string_view, std::string> {
        if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
        return value.get_ref<const std::string&>();
    });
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
