#include "veltrim/agent-harness/canonical_json.hpp"

#include <algorithm>
#include <vector>

#include "veltrim/support/fnv1a.hpp"

namespace veltrim::agent_harness {

namespace {

template <class Json>
void write_scalar(const Json& value, std::string& out) {
    // As the writer writes it compactly: its string escapes are exactly \" \\ \b \f
    // \n \r \t and \u00xx for other controls.
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One array or object being written: the members in the order they are written,
// and how many of them are done.
template <class Json>
struct OpenContainer {
    bool is_array;
    std::vector<std::pair<const std::string*, const Json*>> entries;  // name (objects only), value
    std::size_t written = 0;
};

// Iterative, with the open containers on a stack of our own: a value can come
// nested far deeper than the thread's stack would survive in a recursive walk.
template <class Json>
void write_canonical(const Json& root, std::string& out) {
    std::vector<OpenContainer<Json>> open;
    const auto start = [&](const Json& value) {
        if (value.is_array()) {
            out.push_back('[');
            OpenContainer<Json> array{true, {}, 0};
            array.entries.reserve(value.size());
            for (const Json& element : value) array.entries.emplace_back(nullptr, &element);
            open.push_back(std::move(array));
        } else if (value.is_object()) {
            out.push_back('{');
            OpenContainer<Json> object{false, {}, 0};
            object.entries.reserve(value.size());
            for (auto it = value.begin(); it != value.end(); ++it) object.entries.emplace_back(&it.key(), &it.value());
            // std::string compares by unsigned bytes, which is the order we want.
            std::sort(object.entries.begin(), object.entries.end(),
                      [](const auto& a, const auto& b) { return *a.first < *b.first; });
            open.push_back(std::move(object));
        } else {
            write_scalar(value, out);
        }
    };
    start(root);
    while (!open.empty()) {
        OpenContainer<Json>& top = open.back();
        if (top.written == top.entries.size()) {
            out.push_back(top.is_array ? ']' : '}');
            open.pop_back();
            continue;
        }
        if (top.written > 0) out.push_back(',');
        const auto [name, value] = top.entries[top.written++];
        if (name != nullptr) {
            write_scalar(Json(*name), out);
            out.push_back(':');
        }
        start(*value);  // may grow the stack: `top` is not used after this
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
