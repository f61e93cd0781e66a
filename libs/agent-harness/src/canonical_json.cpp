#include "veltrim/agent-harness/canonical_json.hpp"

#include <algorithm>
#include <vector>

#include "veltrim/support/fnv1a.hpp"

namespace veltrim::agent_harness {

namespace {

template <class Json>
void write_canonical(const Json& value, std::string& out) {
    switch (value.type()) {
        case nlohmann::json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                write_canonical(element, out);
            }
            out.push_back(']');
            return;
        }
        case nlohmann::json::value_t::object: {
            // std::string compares by unsigned bytes, which is the order we want.
            std::vector<const std::string*> names;
            names.reserve(value.size());
            for (auto it = value.begin(); it != value.end(); ++it) names.push_back(&it.key());
            std::sort(names.begin(), names.end(),
                      [](const std::string* a, const std::string* b) { return *a < *b; });
            out.push_back('{');
            bool first = true;
            for (const std::string* name : names) {
                if (!first) out.push_back(',');
                first = false;
                out += Json(*name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                out.push_back(':');
                write_canonical(value.at(*name), out);
            }
            out.push_back('}');
            return;
        }
        default:
            // Scalars as the writer writes them compactly: its string escapes are
            // exactly \" \\ \b \f \n \r \t and \u00xx for other controls.
            out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            return;
    }
}

}  // namespace

std::string canonical_json(const nlohmann::json& value) {
    std::string out;
    write_canonical(value, out);
    return out;
}

std::string canonical_json(const nlohmann::ordered_json& value) {
    std::string out;
    write_canonical(value, out);
    return out;
}

std::string json_digest(const nlohmann::json& value) { return support::fnv1a64_hex(canonical_json(value)); }

std::string json_digest(const nlohmann::ordered_json& value) {
    return support::fnv1a64_hex(canonical_json(value));
}

}  // namespace veltrim::agent_harness
