/*
 * Builds the error texts that command argument reading reports: wrappers that name the key and the
 * command, and short descriptions of a JSON value's kind and content for type and length errors. A
 * value is described either from a parsed JsonValue or straight from its written text. In the
 * written text, containers are named by kind alone and strings are measured before they are
 * decoded, so a huge argument is never copied whole into a message.
 */
#include "veltrim/host/commands/argument_texts.hpp"

#include <cstdint>

#include "veltrim/host/commands/float_text.hpp"
#include "veltrim/support/text.hpp"

namespace veltrim::host {

namespace {

// Strings of at most this many are quoted in full; longer ones go to describe_long_text with their
// length instead.
constexpr std::size_t kQuotedWhole = 64;

}  // namespace

// For key mode on command set_account_mode the text begins "invalid args `mode` for command
// `set_account_mode`: " and ends with the reason.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

std::string not_json(std::string_view why) {
    return "arguments are not valid JSON: " + std::string(why);
}

std::string missing_key(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

// Scalars are shown with their value and containers only by kind; a float goes through float_text,
// so 1.0 reads as "floating point `1.0`".
std::string describe_found(const JsonValue& value) {
    switch (value.type()) {
        case JsonValue::value_t::null:
            return "null";
        case JsonValue::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case JsonValue::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case JsonValue::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case JsonValue::value_t::number_float:
            return "floating point `" + float_text(value.get<double>()) + "`";
        case JsonValue::value_t::string:
            return describe_string(value.get_ref<const std::string&>());
        case JsonValue::value_t::array:
            return "sequence";
        case JsonValue::value_t::object:
            return "map";
        case JsonValue::value_t::binary:
        case JsonValue::value_t::discarded:
            break;
    }
    return "unknown value";  // neither comes out of parsing JSON text
}

std::string describe_string(std::string_view value) {
    if (value.size() <= kQuotedWhole) return "string " + support::debug_quote(value);
    return support::describe_long_text(value.size(), value);
}

std::string describe_written(Written value) {
    // The first character decides the kind. read() is dereferenced without a check, so the text
    // must be exactly one valid JSON value.
    if (value.front() == '[') return "sequence";
    if (value.front() == '{') return "map";
    if (value.front() == '"') {
        // Sixteen characters of four bytes at most fit in the start read here.
        const auto [length, start] = accepted::string_start(value, kQuotedWhole);
        if (length <= kQuotedWhole) return describe_string(start);
        return support::describe_long_text(length, start);
    }
    return describe_found(*JsonScanner(value).read());
}

std::string invalid_type(Written found, std::string_view expected) {
    return "invalid type: " + describe_written(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string too_large(std::size_t count) {
    return "a sequence of " + std::to_string(count) + " elements is too large to hold";
}

}  // namespace veltrim::host
