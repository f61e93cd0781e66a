#include "veltrim/agent-harness/canonical_json.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "veltrim/support/fnv1a.hpp"

namespace veltrim::agent_harness {

namespace {

// Hands the writer's output to the sink as it comes, so that a long text never
// exists a second time as a whole.
class SinkAdapter final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit SinkAdapter(const JsonSink& sink) : sink_(sink) {}
    void write_character(char c) override { sink_(std::string_view(&c, 1)); }
    void write_characters(const char* s, std::size_t length) override { sink_(std::string_view(s, length)); }

private:
    const JsonSink& sink_;
};

// One array or object being written: the members in the order they are written,
// and how many of them are done.
template <class Json>
struct OpenContainer {
    bool is_array;
    std::vector<std::pair<const std::string*, const Json*>> entries;  // name (objects only), value
    std::size_t written = 0;
};

template <class Json>
class CanonicalWriter {
public:
    explicit CanonicalWriter(const JsonSink& sink)
        : sink_(sink),
          // The writer's compact form: its string escapes are exactly \" \\ \b \f \n \r
          // \t and \u00xx for other controls; text that is not UTF-8 becomes U+FFFD.
          scalars_(std::make_shared<SinkAdapter>(sink), ' ', nlohmann::json::error_handler_t::replace) {}

    // Iterative, with the open containers on a stack of our own: a value can come
    // nested far deeper than the thread's stack would survive in a recursive walk.
    void write(const Json& root) {
        start(root);
        while (!open_.empty()) {
            OpenContainer<Json>& top = open_.back();
            if (top.written == top.entries.size()) {
                sink_(top.is_array ? "]" : "}");
                open_.pop_back();
                continue;
            }
            if (top.written > 0) sink_(",");
            const auto [name, value] = top.entries[top.written++];
            if (name != nullptr) {
                scalars_.dump(Json(*name), false, false, 0);
                sink_(":");
            }
            start(*value);  // may grow the stack: `top` is not used after this
        }
    }

private:
    void start(const Json& value) {
        if (value.is_array()) {
            sink_("[");
            OpenContainer<Json> array{true, {}, 0};
            array.entries.reserve(value.size());
            for (const Json& element : value) array.entries.emplace_back(nullptr, &element);
            open_.push_back(std::move(array));
        } else if (value.is_object()) {
            sink_("{");
            OpenContainer<Json> object{false, {}, 0};
            object.entries.reserve(value.size());
            for (auto it = value.begin(); it != value.end(); ++it) object.entries.emplace_back(&it.key(), &it.value());
            // std::string compares by unsigned bytes, which is the order we want.
            std::sort(object.entries.begin(), object.entries.end(),
                      [](const auto& a, const auto& b) { return *a.first < *b.first; });
            open_.push_back(std::move(object));
        } else {
            scalars_.dump(value, false, false, 0);
        }
    }

    const JsonSink& sink_;
    nlohmann::detail::serializer<Json> scalars_;
    std::vector<OpenContainer<Json>> open_;
};

template <class Json>
std::string canonical_text(const Json& value) {
    std::string out;
    const JsonSink append = [&](std::string_view piece) { out.append(piece); };
    CanonicalWriter<Json>(append).write(value);
    return out;
}

}  // namespace

void write_canonical_json(const nlohmann::json& value, const JsonSink& sink) {
    CanonicalWriter<nlohmann::json>(sink).write(value);
}

std::string canonical_json(const nlohmann::json& value) { return canonical_text(value); }

std::string canonical_json(const nlohmann::ordered_json& value) { return canonical_text(value); }

std::string json_digest(const nlohmann::json& value) { return support::fnv1a64_hex(canonical_json(value)); }

std::string json_digest(const nlohmann::ordered_json& value) {
    return support::fnv1a64_hex(canonical_json(value));
}

}  // namespace veltrim::agent_harness
