#pragma once

// The texts a page call's arguments are refused with. The page shows them and
// tests compare them whole, so each names what was found and what was expected in
// the same words every time.

#include <cstddef>
#include <string>
#include <string_view>

#include "veltrim/host/commands/json_scanner.hpp"
#include "veltrim/host/commands/json_walker.hpp"

namespace veltrim::host {

// "invalid args `{key}` for command `{command}`: {reason}": the whole rejection.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The reason every argument of a text that is no JSON is refused with.
std::string not_json(std::string_view why);

// The reason for an argument the call does not have.
std::string missing_key(std::string_view command, std::string_view key);

// How a value that was not expected is named: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe_found(const JsonValue& value);

// A text found where it does not belong is quoted whole up to 64 bytes; a longer one
// is named by its length and a short quoted start (support's describe_long_text).
std::string describe_string(std::string_view value);

// The same naming for a value as written in accepted arguments.
std::string describe_written(Written value);

std::string invalid_type(Written found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string too_large(std::size_t count);

}  // namespace veltrim::host
