/*
 * Tests the canonical JSON writer. Object members must come out sorted by bytes, with numbers and
 * escapes exactly as the library writes them compactly. The digest must be the FNV-1a hex of that
 * canonical text. Long strings must reach the sink in pieces that add up to the library's text.
 * Nesting far past the thread's stack depth must still be written, and hex16 must keep its leading
 * zeros.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "veltrim/support/fnv1a.hpp"
#include "veltrim/support/json_writer.hpp"

using nlohmann::json;
using nlohmann::ordered_json;
using veltrim::support::canonical_json;
using veltrim::support::json_digest;

// Each input is parsed both as ordered_json and as json, so the expected text must not depend on
// which member order the container keeps.
TEST(CanonicalJson, Table) {
    struct Case {
        std::string input;  // parsed as ordered JSON so member order is the input's
        std::string expected;
    };
    // Byte order puts "B" before "a", "é" after "z", and a prefix before its longer name. U+007F
    // is written raw, not escaped. An integer too large for 64 bits becomes a double, so it loses
    // digits.
    const std::vector<Case> cases = {
        {R"({"b":1,"a":[true,null]})", R"({"a":[true,null],"b":1})"},
        {R"({ "a" : { "z" : [ 3 , {"y":1,"x":2} ] , "m" : {} } , "e" : [] })",
         R"({"a":{"m":{},"z":[3,{"x":2,"y":1}]},"e":[]})"},
        {R"({"a":1,"B":2})", R"({"B":2,"a":1})"},
        {R"({"abc":1,"ab":2})", R"({"ab":2,"abc":1})"},
        {R"({"é":1,"z":2})", R"({"z":2,"é":1})"},
        {R"([2,1])", R"([2,1])"},
        {R"("a/b 中文")", R"("a/b 中文")"},
        {R"("line\nbreak\ttab\b\f\r")", R"("line\nbreak\ttab\b\f\r")"},
        {R"("\u001f\u0000\u007f")", "\"\\u001f\\u0000\x7f\""},
        {R"("quote\" back\\")", R"("quote\" back\\")"},
        {R"(-12)", R"(-12)"},
        {R"(1.5)", R"(1.5)"},
        {R"([-0.0,1E2,0.1,1.5e-7,123456789012345678901234567890,1e308])",
         R"([-0.0,100.0,0.1,1.5e-07,1.2345678901234568e+29,1e+308])"},
        {R"(18446744073709551615)", R"(18446744073709551615)"},
        {R"(null)", R"(null)"},
    };
    for (const Case& c : cases) {
        // The ordered parse keeps the input's member order, so sorting is what makes this match.
        EXPECT_EQ(canonical_json(ordered_json::parse(c.input)), c.expected) << c.input;
        EXPECT_EQ(canonical_json(json::parse(c.input)), c.expected) << c.input;
    }
}

TEST(CanonicalJson, DigestIgnoresMemberOrderButNotArrayOrder) {
    ordered_json one = ordered_json::parse(R"({"b":1,"a":[true,null]})");
    ordered_json two = ordered_json::parse(R"({"a":[true,null],"b":1})");
    // Only member order differs between the two, so equal digests show that sorting happens before
    // hashing.
    EXPECT_EQ(json_digest(one), json_digest(two));
    EXPECT_EQ(json_digest(one), veltrim::support::fnv1a64_hex(R"({"a":[true,null],"b":1})"));
    EXPECT_EQ(json_digest(one).size(), 16u);
    // Array order is kept, so swapped elements must hash differently.
    EXPECT_NE(json_digest(json::parse("[1,2]")), json_digest(json::parse("[2,1]")));
}

TEST(CanonicalJson, DigestKeepsLeadingZeros) {
    // The empty content digest is a known hash below 2^60.
    EXPECT_EQ(veltrim::support::hex16(0xd169e543dad0cdcULL), "0d169e543dad0cdc");
    EXPECT_EQ(veltrim::support::hex16(0), "0000000000000000");
}

// A string longer than one piece, with what is not UTF-8 and characters cut at every
// place a piece may end, reaches the sink in pieces that together are exactly the
// library's text of the whole string.
TEST(CanonicalJson, LongStringsArriveInPiecesThatMakeTheWholeText) {
    const std::string chinese = "\xE4\xB8\xAD";
    std::vector<std::string> strings;
    for (const std::string& tail :
         {chinese, std::string("\xE4\xB8") + "x", std::string("\x80\x80\x80\x80\x80"),
          std::string("\xF0\x9F\x98\x80"), std::string("\xFF\"\n\x01")}) {
        // before runs from 4092 to 4096, so each tail lands at every offset around the first 4 KiB
        // piece boundary. The five lone continuation bytes are more than any sequence may hold.
        for (std::size_t before = (4 << 10) - 4; before <= (4 << 10); ++before) {
            strings.push_back(std::string(before, 'a') + tail + std::string(10'000, 'b') + tail);
        }
    }
    strings.push_back([&] {
        std::string text;
        while (text.size() < (20 << 10)) text += chinese + "\xC3" + chinese + "\xBF/\\";
        return text;
    }());
    for (const std::string& text : strings) {
        // The name and the value are both the long text, so both the writer's name path and its
        // value path meet a long string.
        const json value = {{text, text}};
        const std::string quoted = json(text).dump(-1, ' ', false, json::error_handler_t::replace);
        std::vector<std::string> pieces;
        veltrim::support::write_canonical_json(
            value, [&](std::string_view piece) { pieces.emplace_back(piece); });
        std::string whole;
        std::size_t longest = 0;
        for (const std::string& piece : pieces) {
            whole += piece;
            longest = std::max(longest, piece.size());
        }
        EXPECT_EQ(whole, "{" + quoted + ":" + quoted + "}");
        // The longest piece is under half the quoted text, so the string cannot have arrived in
        // one piece.
        EXPECT_LT(longest, quoted.size() / 2);
    }
}

// A value nested 100,000 levels deep, alternately in an array and in the member
// "k" of an object, around the number 1; and its canonical text.
template <class Json>
std::pair<Json, std::string> deeply_nested(std::size_t depth) {
    // Built from the inside out, with level 0 innermost, while opening is built outermost first by
    // counting down. Depth 2 gives {"k":[1]}.
    Json value = 1;
    std::string opening, closing;
    for (std::size_t level = 0; level < depth; ++level) {
        Json outer = level % 2 == 0 ? Json::array() : Json::object();
        if (level % 2 == 0) {
            outer.push_back(std::move(value));
        } else {
            outer["k"] = std::move(value);
        }
        value = std::move(outer);
        closing += level % 2 == 0 ? "]" : "}";
    }
    for (std::size_t level = depth; level-- > 0;) opening += level % 2 == 0 ? "[" : "{\"k\":";
    return {std::move(value), opening + "1" + closing};
}

TEST(CanonicalJson, WritesValuesNestedFarDeeperThanTheStackWouldAllow) {
    // The depth is far past what a recursive walk of the value would survive on the thread's
    // stack.
    const auto [value, text] = deeply_nested<json>(100'000);
    EXPECT_EQ(canonical_json(value), text);
    EXPECT_EQ(json_digest(value), veltrim::support::fnv1a64_hex(text));
    const auto [ordered, ordered_text] = deeply_nested<ordered_json>(100'000);
    EXPECT_EQ(canonical_json(ordered), ordered_text);
}
