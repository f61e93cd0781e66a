#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "veltrim/support/json_writer.hpp"

namespace veltrim::agent_harness {

// The compact text the run ledger stores for a JSON value. nlohmann::json keeps
// object members sorted by name, so this is also the member-name order the rows
// promise. Invalid UTF-8 inside strings becomes U+FFFD instead of failing.
using support::compact_json;

// The digest that binds an approval to the exact arguments of its tool call.
using support::json_digest;

// Reads one JSON document with the program's one reader of outside text (nesting
// bounded, no byte order mark, no NUL); on failure answers the reader's own
// message, which the ledger puts into its "bad ... : {}" storage texts.
std::expected<nlohmann::json, std::string> read_json(std::string_view text);

}  // namespace veltrim::agent_harness
