#pragma once

// The two ways this program writes a JSON value as text: the compact form that the
// stores keep and the page receives, and the canonical form that binds an approval
// to its arguments and goes to the session bridge.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace veltrim::support {

// The compact text of a value, in the value's own member order (nlohmann::json
// keeps members sorted by name, ordered_json as they were built). Non-ASCII is
// written raw; text that is not UTF-8 becomes U+FFFD instead of failing.
std::string compact_json(const nlohmann::json& value);
std::string compact_json(const nlohmann::ordered_json& value);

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

}  // namespace veltrim::support
