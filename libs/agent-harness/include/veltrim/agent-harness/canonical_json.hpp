#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace veltrim::agent_harness {

// The canonical text of a JSON value: object members sorted by the bytes of their
// names at every depth, arrays in order, no whitespace, strings escaped only where
// JSON requires (non-ASCII and "/" written raw).
std::string canonical_json(const nlohmann::json& value);
std::string canonical_json(const nlohmann::ordered_json& value);

// Receives a canonical text piece by piece, in order.
using JsonSink = std::function<void(std::string_view piece)>;

// The canonical text handed to `sink` as it is written: a long string reaches it in
// pieces, never as a second whole copy.
void write_canonical_json(const nlohmann::json& value, const JsonSink& sink);

// FNV-1a 64 of the canonical text, as 16 lower-case hex digits. Binds an approval
// to the exact arguments of a tool call, whatever order their members were built in.
std::string json_digest(const nlohmann::json& value);
std::string json_digest(const nlohmann::ordered_json& value);

}  // namespace veltrim::agent_harness
