#pragma once

// The one way a JSON text from outside the program becomes a value: a session
// bridge reply, a page's answer inside it, a row of either store. Everything the
// program does with a value afterwards (copying, comparing, writing it out) walks
// it recursively, so the nesting is bounded here, once, for every such text.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace veltrim::support {

// Containers may nest this deep and no deeper; the page's argument reader keeps
// the same limit.
inline constexpr std::size_t json_depth_limit = 256;

// What the library's parser would let through although it is no JSON text of
// ours: nesting beyond the limit, a byte order mark before the value (the parser
// skips one) and a NUL byte (the parser stops reading there, taking what came
// before for the whole text). Answers the reason with its place, or nothing.
std::optional<std::string> json_text_refusal(std::string_view text);

namespace detail {

// The library's tree builder, keeping the parse error's message instead of
// throwing it.
template <class Json>
class MessageKeepingParser : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    explicit MessageKeepingParser(Json& root) : nlohmann::detail::json_sax_dom_parser<Json>(root, false) {}

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        message = error.what();
        return false;
    }

    std::string message;
};

}  // namespace detail

// Reads one whole JSON text (blank, tab, CR and LF around it allowed, nothing
// else). On failure answers the reason, which callers put into their own texts.
template <class Json = nlohmann::json>
std::expected<Json, std::string> read_json_text(std::string_view text) {
    if (auto refused = json_text_refusal(text)) return std::unexpected(std::move(*refused));
    Json root;
    detail::MessageKeepingParser<Json> parser(root);
    if (!Json::sax_parse(text, &parser)) return std::unexpected(std::move(parser.message));
    return root;
}

}  // namespace veltrim::support
