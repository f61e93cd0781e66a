#include "veltrim/agent-harness/canonical_json.hpp"

#include <algorithm>
#include <memory>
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

template <class Json>
class CanonicalWriter {
public:
    explicit CanonicalWriter(const JsonSink& sink)
        : sink_(sink),
          // The writer's compact form: its string escapes are exactly \" \\ \b \f \n \r
          // \t and \u00xx for other controls; text that is not UTF-8 becomes U+FFFD.
          scalars_(std::make_shared<SinkAdapter>(sink), ' ', nlohmann::json::error_handler_t::replace) {}

    void write(const Json& value) {
        switch (value.type()) {
            case nlohmann::json::value_t::array: {
                sink_("[");
                bool first = true;
                for (const auto& element : value) {
                    if (!first) sink_(",");
                    first = false;
                    write(element);
                }
                sink_("]");
                return;
            }
            case nlohmann::json::value_t::object: {
                // std::string compares by unsigned bytes, which is the order we want.
                std::vector<const std::string*> names;
                names.reserve(value.size());
                for (auto it = value.begin(); it != value.end(); ++it) names.push_back(&it.key());
                std::sort(names.begin(), names.end(),
                          [](const std::string* a, const std::string* b) { return *a < *b; });
                sink_("{");
                bool first = true;
                for (const std::string* name : names) {
                    if (!first) sink_(",");
                    first = false;
                    scalars_.dump(Json(*name), false, false, 0);
                    sink_(":");
                    write(value.at(*name));
                }
                sink_("}");
                return;
            }
            default:
                scalars_.dump(value, false, false, 0);
                return;
        }
    }

private:
    const JsonSink& sink_;
    nlohmann::detail::serializer<Json> scalars_;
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
