#pragma once

// Reading the loosely shaped JSON that bridge replies, page scripts and approved
// tool calls carry: a missing member, a member of another kind and a value that is
// no object all read as nothing, because the sender, not this program, decides
// their shape.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace veltrim::support {

// The member of an object, or nothing when the value is no object or lacks it.
inline const nlohmann::json* json_member(const nlohmann::json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

// The member when it is a text, else nothing.
inline std::optional<std::string> text_member(const nlohmann::json& value, std::string_view name) {
    const nlohmann::json* found = json_member(value, name);
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace veltrim::support
