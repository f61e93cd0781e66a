#include "veltrim/support/json_writer.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "veltrim/support/fnv1a.hpp"

namespace veltrim::support {

namespace {

// The library's compact form: its string escapes are exactly \" \\ \b \f \n \r \t
// and \u00xx for other controls; text that is not UTF-8 becomes U+FFFD. Numbers
// are written the one way the library writes them, so the canonical text of a
// number is its compact text.
template <class Json>
std::string compact_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Strings longer than this reach the sink in pieces of about this size, small
// enough for each piece's copies to stay in the processor's cache.
constexpr std::size_t string_piece_size = 4 << 10;

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Whether the library's UTF-8 reading of `text` is at the start of a character
// before the byte at `at`, whatever came before: a byte that cannot continue a
// sequence either starts one or ends an unfinished one (which becomes U+FFFD as at
// the end of a text), and no sequence outlasts three continuation bytes. Pieces
// cut there write exactly the bytes of the whole.
bool starts_afresh(std::string_view text, std::size_t at) {
    if (!is_continuation_byte(text[at])) return true;
    return at >= 3 && is_continuation_byte(text[at - 1]) && is_continuation_byte(text[at - 2]) &&
           is_continuation_byte(text[at - 3]);
}

// Writes a long string with its quotes in pieces, so that its escaped text never
// exists as a whole next to the string.
template <class Json>
void write_long_string(const typename Json::string_t& text, const JsonSink& sink) {
    sink("\"");
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = std::min(start + string_piece_size, text.size());
        while (end < text.size() && !starts_afresh(text, end)) ++end;
        const std::string piece = compact_text(Json(text.substr(start, end - start)));
        sink(std::string_view(piece).substr(1, piece.size() - 2));
        start = end;
    }
    sink("\"");
}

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
    explicit CanonicalWriter(const JsonSink& sink) : sink_(sink) {}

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
                if (name->size() > string_piece_size) {
                    write_long_string<Json>(*name, sink_);
                } else {
                    sink_(compact_text(Json(*name)));
                }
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
            for (auto it = value.begin(); it != value.end(); ++it) {
                object.entries.emplace_back(&it.key(), &it.value());
            }
            // std::string compares by unsigned bytes, which is the order we want.
            std::sort(object.entries.begin(), object.entries.end(),
                      [](const auto& a, const auto& b) { return *a.first < *b.first; });
            open_.push_back(std::move(object));
        } else if (const auto* text = value.template get_ptr<const typename Json::string_t*>();
                   text != nullptr && text->size() > string_piece_size) {
            write_long_string<Json>(*text, sink_);
        } else {
            sink_(compact_text(value));
        }
    }

    const JsonSink& sink_;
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

std::string compact_json(const nlohmann::json& value) {
    return compact_text(value);
}

std::string compact_json(const nlohmann::ordered_json& value) {
    return compact_text(value);
}

void write_canonical_json(const nlohmann::json& value, const JsonSink& sink) {
    CanonicalWriter<nlohmann::json>(sink).write(value);
}

std::string canonical_json(const nlohmann::json& value) {
    return canonical_text(value);
}

std::string canonical_json(const nlohmann::ordered_json& value) {
    return canonical_text(value);
}

std::string json_digest(const nlohmann::json& value) {
    return fnv1a64_hex(canonical_json(value));
}

std::string json_digest(const nlohmann::ordered_json& value) {
    return fnv1a64_hex(canonical_json(value));
}

}  // namespace veltrim::support
