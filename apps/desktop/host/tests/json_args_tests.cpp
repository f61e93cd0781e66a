/*
 * Tests the argument JSON layer. parse_json_keeping_duplicates accepts exactly the texts
 * nlohmann's strict parser accepts, up to a nesting depth of 256, and keeps repeated object keys.
 * find_member takes a key's last occurrence, and describe_found names a found value for error
 * messages. CallArgs reads each named argument from the original text only when asked, and returns
 * std::unexpected with the full "invalid args" message when it cannot.
 */
#include <gtest/gtest.h>

#include "veltrim/host/json_args.hpp"

using namespace veltrim::host;

TEST(FoundValue, NamedTheSameWayEveryTime) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-1", "integer `-1`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"-9223372036854775808", "integer `-9223372036854775808`"},
        {"1.5", "floating point `1.5`"},
        {"4.0", "floating point `4.0`"},
        {"-2.50", "floating point `-2.5`"},
        {"0.0", "floating point `0.0`"},
        {"-0.0", "floating point `-0.0`"},
        {"4294967296.0", "floating point `4294967296.0`"},
        {"1e15", "floating point `1000000000000000.0`"},
        {"1e16", "floating point `1e16`"},
        {"1.25e17", "floating point `1.25e17`"},
        {"0.001", "floating point `0.001`"},
        {"0.0001", "floating point `0.0001`"},
        {"0.00001", "floating point `0.00001`"},
        {"0.000001", "floating point `1e-6`"},
        {"1.5e-7", "floating point `1.5e-7`"},
        {"18446744073709551616", "floating point `1.8446744073709552e19`"},
        {R"("x")", R"(string "x")"},
        {R"("门店\"日常\"\\\n\t\u0001")", R"(string "门店\"日常\"\\\n\t\u{1}")"},
        {"[]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& [text, description] : cases) {
        const auto value = parse_json_keeping_duplicates(text);
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_EQ(describe_found(*value), description) << text;
    }
}

// size() is 3 because both "a" members are kept; find_member returns the later value 4, nullptr
// for an absent key, and nullptr for a non-object.
TEST(ArgumentJson, RepeatedKeysAreKeptAndALookupTakesTheLast) {
    const auto value = parse_json_keeping_duplicates(R"({"a":1,"b":{"c":[2,{"d":3}]},"a":4})");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->size(), 3u);
    EXPECT_EQ(*find_member(*value, "a"), 4);
    EXPECT_EQ(find_member(*value, "b")->dump(), R"({"c":[2,{"d":3}]})");
    EXPECT_EQ(find_member(*value, "z"), nullptr);
    EXPECT_EQ(find_member(JsonValue::array(), "a"), nullptr);
}

// Rejected in turn: empty text, an unclosed object, trailing text, a trailing comma, single quotes
// and an invalid UTF-8 byte.
TEST(ArgumentJson, OnlyOneWholeJsonValueWithinTheDepthLimitIsRead) {
    for (const std::string text : {"", "{", R"({"a":1} x)", "[1,]", "{'a':1}", "\"\xff\""}) {
        EXPECT_FALSE(parse_json_keeping_duplicates(text).has_value()) << text;
    }
    // 256 nested arrays are within the depth limit; one more level, 257, fails below.
    EXPECT_TRUE(parse_json_keeping_duplicates(std::string(256, '[') + std::string(256, ']')).has_value());
    EXPECT_FALSE(parse_json_keeping_duplicates(std::string(257, '[') + std::string(257, ']')).has_value());
}

// A differential test: acceptance, type and dump must match nlohmann::ordered_json, whose kept
// insertion order makes the dumps comparable key for key.
TEST(ArgumentJson, AcceptsAndReadsExactlyWhatTheStrictJsonParserDoes) {
    const std::vector<std::string> texts = {
        // Numbers.
        "0", "-0", "01", "-01", "1.", ".5", "-", "+1", "1e5", "1E+2", "1e-2", "1e", "1e+", "-0.0e0", "1.5E-7",
        "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "1e308",
        "1e309", "-1e309", "1e-400", "0x10", "NaN", "Infinity",
        // Strings: escapes, surrogates, raw control characters, UTF-8.
        R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u0000")", R"("\u00e9\u4E2D")", R"("\ud83d\ude00")", R"("\uD800")",
        R"("\uDC00")", R"("\uD800\u0041")", R"("\uD800x")", R"("\u12")", R"("\u12G4")", R"("\x41")", R"("\')",
        "\"a\tb\"", "\"a\nb\"", "\"\x7f\"", "\"门店\"", "\"\xF0\x9F\x98\x80\"", "\"\xC0\x80\"", "\"\xC2\"",
        "\"\xED\xA0\x80\"", "\"\xE4\xB8\"", "\"\xF4\x90\x80\x80\"", "\"\xF4\x8F\xBF\xBF\"", "\"\xE0\x9F\xBF\"",
        "\"\xF0\x8F\xBF\xBF\"", "\"\xFF\"", "\"\x80\"", "\"unterminated",
        // Literals, blanks, a byte order mark.
        "true", "false", "null", "tru", "nulls", "True", " \t\r\n[ 1 , 2 ] \n", "\f1", "\v1",
        "\xEF\xBB\xBF{\"a\":1}", "\xEF\xBB{}", "1 \xEF\xBB\xBF",
        // Structure.
        "[1,]", "[,]", "[", "]", "{\"a\"}", "{\"a\":}", "{,}", "{\"a\":1,}", "{1:2}", R"({"a":[{"b":[]}],"c":{}})",
        "[1]2", "[] []", "\"a\"\"b\"",
    };
    for (const std::string& text : texts) {
        const auto ours = parse_json_keeping_duplicates(text);
        const bool accepted = nlohmann::ordered_json::accept(text);
        // ASSERT ends the test when acceptance differs, so ours is never dereferenced while empty.
        ASSERT_EQ(ours.has_value(), accepted) << text;
        if (accepted) {
            const auto theirs = nlohmann::ordered_json::parse(text);
            EXPECT_EQ(ours->type(), theirs.type()) << text;
            EXPECT_EQ(ours->dump(), theirs.dump()) << text;
        }
    }
}

// The repeated "plain" resolves to its last value, "last".
TEST(CallArgs, ReadsEachArgumentFromTheTextAsItStands) {
    const std::string text = R"({"plain":"abc","escaped":"a\"b\u00e9","n":5,"plain":"last"})";
    const CallArgs args("cmd", text);
    EXPECT_EQ(args.text_view("plain"), "last");
    // Without escapes the text is not copied: the view lies in the arguments' text.
    EXPECT_EQ(args.text_view("plain")->data(), text.data() + text.rfind("last"));
    // An escaped string cannot point into the text, so its view is a decoded copy equal to text().
    EXPECT_EQ(args.text_view("escaped"), "a\"b\u00e9");
    EXPECT_EQ(args.text("escaped"), "a\"b\u00e9");
    EXPECT_EQ(args.text_view("n"),
              std::unexpected("invalid args `n` for command `cmd`: invalid type: integer `5`, expected a string"));
    // The same member that text_view rejects as non-string reads as an unsigned 32-bit number.
    EXPECT_EQ(args.u32("n"), 5u);
    EXPECT_EQ(args.text_view("none"),
              std::unexpected("invalid args `none` for command `cmd`: command cmd missing required key none"));
    // A text that is not whole JSON yields no member, not even a complete one.
    EXPECT_EQ(CallArgs("cmd", R"({"plain":"abc",)").text("plain"),
              std::unexpected("invalid args `plain` for command `cmd`: command cmd missing required key plain"));
}
