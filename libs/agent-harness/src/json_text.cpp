#include "veltrim/agent-harness/json_text.hpp"

namespace veltrim::agent_harness {

namespace {

// The library's DOM builder, but keeping the parse error's message instead of
// throwing it: the non-throwing parse() discards the message we need.
class MessageKeepingParser : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
public:
    explicit MessageKeepingParser(nlohmann::json& root)
        : nlohmann::detail::json_sax_dom_parser<nlohmann::json>(root, false) {}

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        message = error.what();
        return false;
    }

    std::string message;
};

}  // namespace

std::string compact_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<nlohmann::json, std::string> read_json(std::string_view text) {
    nlohmann::json root;
    MessageKeepingParser parser(root);
    if (!nlohmann::json::sax_parse(text, &parser)) return std::unexpected(parser.message);
    return root;
}

}  // namespace veltrim::agent_harness
