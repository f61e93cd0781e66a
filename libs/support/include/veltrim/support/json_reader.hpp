#pragma once

// The one way a JSON text from outside the program becomes a value: a session
// bridge reply, a page's answer inside it, a row of either store. Everything the
// program does with a value afterwards (copying, comparing, writing it out) walks
// it recursively, so the nesting is bounded here, once, for every such text.

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Builds the value of a text as the library's own parser would, keeping the parse
// error's message instead of throwing it.
template <class Json>
class TreeBuilder final : public nlohmann::json_sax<Json> {
  public:
    using typename nlohmann::json_sax<Json>::number_integer_t;
    using typename nlohmann::json_sax<Json>::number_unsigned_t;
    using typename nlohmann::json_sax<Json>::number_float_t;
    using typename nlohmann::json_sax<Json>::string_t;
    using typename nlohmann::json_sax<Json>::binary_t;

    explicit TreeBuilder(Json& root) : root_(root) {}

    bool null() override { return place(nullptr); }
    bool boolean(bool value) override { return place(value); }
    bool number_integer(number_integer_t value) override { return place(value); }
    bool number_unsigned(number_unsigned_t value) override { return place(value); }
    bool number_float(number_float_t value, const string_t&) override { return place(value); }
    bool string(string_t& value) override { return place(std::move(value)); }
    bool binary(binary_t& value) override { return place(std::move(value)); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }

    // A repeated name keeps its place and takes the later value, as with the
    // library's own parser.
    bool key(string_t& name) override {
        member_ = &(*open_.back())[std::move(name)];
        return true;
    }

    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&,
                     const typename Json::exception& error) override {
        message = error.what();
        return false;
    }

    std::string message;

  private:
    template <class Value>
    Json* add(Value&& value) {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        if (open_.back()->is_array())
            return &open_.back()->emplace_back(std::forward<Value>(value));
        *member_ = Json(std::forward<Value>(value));
        return member_;
    }

    template <class Value>
    bool place(Value&& value) {
        add(std::forward<Value>(value));
        return true;
    }

    bool open(Json container) {
        open_.push_back(add(std::move(container)));
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<Json*> open_;  // the containers being filled, innermost last
    Json* member_ = nullptr;   // where the next value of the innermost object goes
};

}  // namespace detail

// Reads one whole JSON text (blank, tab, CR and LF around it allowed, nothing
// else). On failure answers the reason, which callers put into their own texts.
template <class Json = nlohmann::json>
std::expected<Json, std::string> read_json_text(std::string_view text) {
    if (auto refused = json_text_refusal(text)) return std::unexpected(std::move(*refused));
    Json root;
    detail::TreeBuilder<Json> builder(root);
    if (!Json::sax_parse(text, &builder)) return std::unexpected(std::move(builder.message));
    return root;
}

}  // namespace veltrim::support
