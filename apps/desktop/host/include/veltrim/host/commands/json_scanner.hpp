#pragma once

// The one reader of a page call's JSON text. Everything else in commands/ reads
// a text this scanner has accepted whole, so the checks live here alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace veltrim::host {

// A parsed JSON value whose objects keep every member in the order written,
// repeated keys included, so that a record read from it can refuse a repeated field.
using JsonValue = nlohmann::ordered_json;

// Nothing when the text is not one JSON value (within the depth limit).
std::optional<JsonValue> parse_json_keeping_duplicates(std::string_view text);

// The last member named `key` of an object (a repeated key reads as its last
// value, as a map would keep it); nothing for another key or a value that is not
// an object.
const JsonValue* find_member(const JsonValue& object, std::string_view key);

// Reads one JSON text (RFC 8259), for two reasons: a repeated key becomes a
// second member instead of overwriting the first (nlohmann's own tree keeps only
// one), and a long string, such as an imported video's Base64 text of up to 140 MB,
// is scanned at memory speed and need not be copied at all. What it accepts, and
// the values it reads, are those of nlohmann's strict parser; what it refuses it
// names, with the place.
class JsonScanner {
  public:
    explicit JsonScanner(std::string_view text) : text_(text) {}

    // The value, or nothing when the text is no JSON (see `failure`).
    std::optional<JsonValue> read();

    // Checks the text without building anything.
    bool check();

    // Why the text was refused: "{reason} at line {line} column {column}", the
    // column counted in bytes from 1.
    std::string failure() const;

    // The text of a JSON string as written, quotes included, as the string it stands for.
    static std::string string_value(std::string_view quoted);

  private:
    enum Byte : std::uint8_t { Plain, Quote, Backslash, Control, NonAscii };

    static constexpr std::array<Byte, 256> kBytes = [] {
        std::array<Byte, 256> kinds{};
        for (std::size_t b = 0; b < 256; ++b)
            kinds[b] = b < 0x20 ? Control : b >= 0x80 ? NonAscii : Plain;
        kinds['"'] = Quote;
        kinds['\\'] = Backslash;
        return kinds;
    }();

    bool whole_text(JsonValue* out);
    bool fail(std::string_view reason);

    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool at_digit() const {
        return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9';
    }
    bool at_end() const { return pos_ >= text_.size(); }
    unsigned char byte(std::size_t at) const { return static_cast<unsigned char>(text_[at]); }

    void skip_blanks();

    // Every reader below builds into `out`, or only checks when it is null.
    // `depth` counts the containers open around the value.
    bool value_into(JsonValue* out, std::size_t depth);
    template <class Value>
    bool literal_into(JsonValue* out, std::string_view literal, Value value);
    bool object_into(JsonValue* out, std::size_t depth);
    bool array_into(JsonValue* out, std::size_t depth);
    void skip_plain();
    bool string_into(std::string* out);
    bool skip_utf8_sequence();
    std::optional<std::uint32_t> hex4();
    bool escape_into(std::string* out);
    static void append_utf8(std::string& out, std::uint32_t code);
    bool number_into(JsonValue* out);
    template <class Value>
    static bool store(JsonValue* out, Value value);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string reason_;
    std::size_t failed_at_ = 0;
};

}  // namespace veltrim::host
