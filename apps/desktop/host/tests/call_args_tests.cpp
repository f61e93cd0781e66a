/*
 * Tests how the host reads command arguments. parse_json_keeping_duplicates builds a JsonValue
 * that keeps repeated keys, find_member returns the last of them, and describe_found names a value
 * in the wording refusals use. CallArgs pairs a command name with its argument text and reads one
 * key at a time as text, text_view, u32, text_list, content_edit or json_text, each refusal
 * starting "invalid args `key` for command `cmd`:". Acceptance and values are checked against
 * nlohmann's strict parser, and LargestAllocation checks that over-long texts and over-large lists
 * are refused without being built.
 */
#include <gtest/gtest.h>

#include "largest_allocation.hpp"
#include "veltrim/host/commands/argument_texts.hpp"
#include "veltrim/host/commands/call_args.hpp"
#include "veltrim/host/commands/json_scanner.hpp"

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
        // A text that fails to parse has no value to describe, so the case stops there.
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_EQ(describe_found(*value), description) << text;
    }
}

TEST(ArgumentJson, RepeatedKeysAreKeptAndALookupTakesTheLast) {
    const auto value = parse_json_keeping_duplicates(R"({"a":1,"b":{"c":[2,{"d":3}]},"a":4})");
    ASSERT_TRUE(value.has_value());
    // Three members: the repeated "a" is kept twice, and find_member returns the later value 4.
    EXPECT_EQ(value->size(), 3u);
    EXPECT_EQ(*find_member(*value, "a"), 4);
    EXPECT_EQ(find_member(*value, "b")->dump(), R"({"c":[2,{"d":3}]})");
    EXPECT_EQ(find_member(*value, "z"), nullptr);
    // A value that is not an object has no members, so lookup gives nullptr.
    EXPECT_EQ(find_member(JsonValue::array(), "a"), nullptr);
}

TEST(ArgumentJson, OnlyOneWholeJsonValueWithinTheDepthLimitIsRead) {
    // Refused in turn: empty text, an unclosed object, text after the value, a trailing comma,
    // single quotes, and a string holding a byte that is not UTF-8.
    for (const std::string text : {"", "{", R"({"a":1} x)", "[1,]", "{'a':1}", "\"\xff\""}) {
        EXPECT_FALSE(parse_json_keeping_duplicates(text).has_value()) << text;
    }
    // 256 nested arrays are the deepest accepted; one more level is refused.
    EXPECT_TRUE(
        parse_json_keeping_duplicates(std::string(256, '[') + std::string(256, ']')).has_value());
    EXPECT_FALSE(
        parse_json_keeping_duplicates(std::string(257, '[') + std::string(257, ']')).has_value());
}

TEST(ArgumentJson, AcceptsAndReadsExactlyWhatTheStrictJsonParserDoes) {
    const std::vector<std::string> texts = {
        // Numbers.
        "0",
        "-0",
        "01",
        "-01",
        "1.",
        ".5",
        "-",
        "+1",
        "1e5",
        "1E+2",
        "1e-2",
        "1e",
        "1e+",
        "-0.0e0",
        "1.5E-7",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "1e308",
        "1e309",
        "-1e309",
        "1e-400",
        "0x10",
        "NaN",
        "Infinity",
        // Strings: escapes, surrogates, raw control characters, UTF-8.
        R"("a\"b\\c\/d\b\f\n\r\t")",
        R"("\u0000")",
        R"("\u00e9\u4E2D")",
        R"("\ud83d\ude00")",
        R"("\uD800")",
        R"("\uDC00")",
        R"("\uD800\u0041")",
        R"("\uD800x")",
        R"("\u12")",
        R"("\u12G4")",
        R"("\x41")",
        R"("\')",
        "\"a\tb\"",
        "\"a\nb\"",
        "\"\x7f\"",
        "\"门店\"",
        "\"\xF0\x9F\x98\x80\"",
        "\"\xC0\x80\"",
        "\"\xC2\"",
        "\"\xED\xA0\x80\"",
        "\"\xE4\xB8\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xF4\x8F\xBF\xBF\"",
        "\"\xE0\x9F\xBF\"",
        "\"\xF0\x8F\xBF\xBF\"",
        "\"\xFF\"",
        "\"\x80\"",
        "\"unterminated",
        // Literals, blanks, a byte order mark.
        "true",
        "false",
        "null",
        "tru",
        "nulls",
        "True",
        " \t\r\n[ 1 , 2 ] \n",
        "\f1",
        "\v1",
        "\xEF\xBB\xBF{\"a\":1}",
        "\xEF\xBB{}",
        "1 \xEF\xBB\xBF",
        // Structure.
        "[1,]",
        "[,]",
        "[",
        "]",
        "{\"a\"}",
        "{\"a\":}",
        "{,}",
        "{\"a\":1,}",
        "{1:2}",
        R"({"a":[{"b":[]}],"c":{}})",
        "[1]2",
        "[] []",
        "\"a\"\"b\"",
    };
    // ordered_json keeps members in written order so dump can be compared with ours, and ASSERT_EQ
    // stops before dereferencing a result only one side produced.
    for (const std::string& text : texts) {
        const auto ours = parse_json_keeping_duplicates(text);
        const bool accepted = nlohmann::ordered_json::accept(text);
        ASSERT_EQ(ours.has_value(), accepted) << text;
        if (accepted) {
            const auto theirs = nlohmann::ordered_json::parse(text);
            EXPECT_EQ(ours->type(), theirs.type()) << text;
            EXPECT_EQ(ours->dump(), theirs.dump()) << text;
        }
    }
}

TEST(CallArgs, ReadsEachArgumentFromTheTextAsItStands) {
    // "plain" appears twice and the last wins; "escaped" needs decoding, so it cannot be a view
    // into the text.
    const std::string text = R"({"plain":"abc","escaped":"a\"b\u00e9","n":5,"plain":"last"})";
    const CallArgs args("cmd", text);
    EXPECT_EQ(args.text_view("plain"), "last");
    // Without escapes the text is not copied: the view lies in the arguments' text.
    EXPECT_EQ(args.text_view("plain")->data(), text.data() + text.rfind("last"));
    EXPECT_EQ(args.text_view("escaped"), "a\"b\u00e9");
    EXPECT_EQ(args.text("escaped"), "a\"b\u00e9");
    // A number where a text is wanted is refused in describe_found's wording, while u32 reads the
    // same member.
    EXPECT_EQ(
        args.text_view("n"),
        std::unexpected(
            "invalid args `n` for command `cmd`: invalid type: integer `5`, expected a string"));
    EXPECT_EQ(args.u32("n"), 5u);
    EXPECT_EQ(args.text_view("none"),
              std::unexpected(
                  "invalid args `none` for command `cmd`: command cmd missing required key none"));
    // A text that is not whole JSON yields no member, not even a complete one.
    EXPECT_EQ(CallArgs("cmd", R"({"plain":"abc",)").text("plain"),
              std::unexpected("invalid args `plain` for command `cmd`: arguments are not valid "
                              "JSON: EOF while parsing "
                              "an object at line 1 column 16"));
}

TEST(CallArgs, ATextWithABoundIsRefusedByItsLengthWithoutBeingBuilt) {
    const std::string too_long =
        "invalid args `name` for command `save_asset`: invalid length 1025, expected a string "
        "of at most 1024 bytes";
    // 1024 escapes of six characters each, 6144 characters written, decode to 1024 bytes.
    std::string escaped;
    for (int i = 0; i < 1024; ++i) escaped += "\\u0001";
    const std::vector<std::pair<std::string, std::expected<std::string, std::string>>> cases = {
        {std::string(1024, 'a'), std::string(1024, 'a')},
        {std::string(1025, 'a'), std::unexpected(too_long)},
        // Counted as the bytes it stands for, not as written.
        {escaped, std::string(1024, '\x01')},
        {escaped + "a", std::unexpected(too_long)},
    };
    for (const auto& [written, read] : cases) {
        const std::string args = R"({"name":")" + written + R"("})";
        // The bound counts decoded bytes: the escaped text passes at exactly 1024, and one more
        // 'a' makes 1025 and is refused.
        EXPECT_EQ(CallArgs("save_asset", args).text("name", 1024), read) << written.size();
    }
    // A 20'000'000-byte name is refused with its length while no allocation reaches 1 MiB, so the
    // length is counted without building the string.
    const std::string huge = R"({"name":")" + std::string(20'000'000, 'a') + R"("})";
    const veltrim::host::testing::LargestAllocation largest;
    EXPECT_EQ(CallArgs("save_asset", huge).text("name", 1024),
              std::unexpected("invalid args `name` for command `save_asset`: invalid length "
                              "20000000, expected a string of at most 1024 bytes"));
    EXPECT_LT(largest.bytes(), 1u << 20);
}

// The rejection text of a read, or "read" when it succeeded.
template <class Read>
std::string rejection(const Read& read) {
    // Mapping success to "read" lets one string comparison cover both outcomes, for the result
    // types of text and text_view alike.
    return read ? "read" : read.error();
}

TEST(CallArgs, ArgumentsThatAreNoJsonGiveTheReadersReasonForEveryKey) {
    struct Case {
        std::string args;
        std::string reason;
    };
    // Positions count lines and columns from 1: on the second line of "{\n\"k\" 1}" the '1'
    // standing where the colon belongs is column 5. In the depth case the object is the first
    // level, so the 256th '[' at column 5 + 256 = 261 is level 257.
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {R"({"k":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"({"k":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 19"},
        {R"({"k":"\udc00"})", "lone trailing surrogate in hex escape at line 1 column 13"},
        {R"({"k":"\u12G4"})", "invalid escape at line 1 column 11"},
        {R"({"k":1e400})", "number out of range at line 1 column 6"},
        {R"({"k":-})", "invalid number at line 1 column 7"},
        {R"({"k":tru})", "expected ident at line 1 column 9"},
        {"{\"k\":\"a\tb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
        {"{\"k\":\"\xff\"}", "invalid UTF-8 in a string at line 1 column 7"},
        {R"({"k":"abc)", "EOF while parsing a string at line 1 column 10"},
        {R"({"k":[1,2)", "EOF while parsing a list at line 1 column 10"},
        {R"({"k":[1,]})", "trailing comma at line 1 column 9"},
        {R"({"k":[1 2]})", "expected `,` or `]` at line 1 column 9"},
        {R"({"k":1,})", "trailing comma at line 1 column 8"},
        {R"({"k":1 "j":2})", "expected `,` or `}` at line 1 column 8"},
        {"{\n\"k\" 1}", "expected `:` at line 2 column 5"},
        {R"({k:1})", "key must be a string at line 1 column 2"},
        {R"({"k":1} {})", "trailing characters at line 1 column 9"},
        {R"({"k":)" + std::string(256, '[') + std::string(256, ']') + "}",
         "nesting deeper than 256 levels at line 1 column 261"},
    };
    for (const Case& c : cases) {
        const CallArgs args("cmd", c.args);
        const std::string expected =
            "invalid args `k` for command `cmd`: arguments are not valid JSON: " + c.reason;
        // Even a key present in the text gets the parse error, since nothing is read from text
        // that is not valid JSON; json_text answers with no value instead of a message.
        EXPECT_EQ(rejection(args.text("k")), expected) << c.args;
        EXPECT_EQ(rejection(args.text_view("k")), expected) << c.args;
        EXPECT_EQ(args.json_text("k"), std::nullopt) << c.args;
    }
}

TEST(CallArgs, NumbersForAnUnsignedArgument) {
    // "-0" is an integer and reads as 0, whole floats such as 5.0 and -0.0 are refused by type,
    // and 4294967296, one above the u32 maximum, by value.
    const std::vector<std::pair<std::string, std::expected<std::uint32_t, std::string>>> cases = {
        {"0", 0u},
        {"-0", 0u},
        {"4294967295", 4294967295u},
        {"4294967296", std::unexpected("invalid value: integer `4294967296`, expected u32")},
        {"-1", std::unexpected("invalid value: integer `-1`, expected u32")},
        {"-0.0", std::unexpected("invalid type: floating point `-0.0`, expected u32")},
        {"5.0", std::unexpected("invalid type: floating point `5.0`, expected u32")},
        {"\"5\"", std::unexpected("invalid type: string \"5\", expected u32")},
        {"[5]", std::unexpected("invalid type: sequence, expected u32")},
        {"null", std::unexpected("invalid type: null, expected u32")},
    };
    for (const auto& [number, expected] : cases) {
        const std::string args = R"({"n":)" + number + "}";
        const auto read = CallArgs("cmd", args).u32("n");
        if (expected) {
            EXPECT_EQ(read, expected) << number;
        } else {
            // The shared prefix is added here so the table holds only each reason.
            EXPECT_EQ(read,
                      std::unexpected("invalid args `n` for command `cmd`: " + expected.error()))
                << number;
        }
    }
}

TEST(CallArgs, AListThatWouldTakeFarMoreMemoryThanItsTextIsRefusedUnbuilt) {
    // A million one-letter texts would take ten times their text as strings.
    std::string letters = R"({"k":[)";
    // Each element after the first adds four characters, about 4 MB of text in all; the refusal
    // names the count of 1'000'000.
    for (int i = 0; i < 1'000'000; ++i) letters += i == 0 ? R"("a")" : R"(,"a")";
    letters += "]}";
    EXPECT_EQ(CallArgs("cmd", letters).text_list("k"),
              std::unexpected("invalid args `k` for command `cmd`: a sequence of 1000000 elements "
                              "is too large to hold"));
    // The same for the assets of a content.
    std::string assets = R"({"k":["c","dy-1","视频","t","b","s","2024",[)";
    // The eighth element of this content is a list of pairs, and a million pairs are refused the
    // same way.
    for (int i = 0; i < 1'000'000; ++i) assets += i == 0 ? R"(["a","b"])" : R"(,["a","b"])";
    assets += "]]}";
    EXPECT_EQ(CallArgs("cmd", assets).content_edit("k"),
              std::unexpected("invalid args `k` for command `cmd`: a sequence of 1000000 elements "
                              "is too large to hold"));

    // Ten thousand content ids are held; a hundred thousand are too many, though
    // their texts are long.
    const std::string id = "content-0f8fad5b-d9cb-469f-a165-70867728950e";
    // Each id is 44 characters, so an element takes 47 with its comma and quotes; 10'000 of them,
    // about 470 KB, are read whole, while 100'000 are refused by count.
    const auto ids = [&](int count) {
        std::string text = R"({"k":[)";
        for (int i = 0; i < count; ++i) text += (i == 0 ? "\"" : ",\"") + id + "\"";
        return text + "]}";
    };
    const std::string ten_thousand = ids(10'000);
    const auto read = CallArgs("cmd", ten_thousand).text_list("k");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, std::vector<std::string>(10'000, id));
    EXPECT_EQ(CallArgs("cmd", ids(100'000)).text_list("k"),
              std::unexpected("invalid args `k` for command `cmd`: a sequence of 100000 elements "
                              "is too large to hold"));
}

// A text where it does not belong is quoted whole up to 64 bytes; beyond, the refusal
// names its length in bytes and quotes its first 16 characters, whatever the text
// holds and however it is written.
TEST(CallArgs, ALongTextWhereItDoesNotBelongIsNamedByItsLengthAndItsStart) {
    // Sixteen DEL characters as a description writes them: the quoted start of the 20 MiB DEL
    // string.
    std::string del16;
    for (int i = 0; i < 16; ++i) del16 += "\\u{7f}";
    const std::string pair = "\\ud83d\\ude00";  // 😀, four bytes
    // 64 'a's are quoted whole and 65 are not; 23 three-byte characters make 69 bytes and the
    // start is the first 16 of them; the escaped case decodes to 1 + 4 + 1 + 2 + 60 + 1 + 4 = 73
    // bytes, starting with the quote, the emoji, the newline, é and 12 'x's; the last decodes to 1
    // + 4 + 58 = 63 bytes and is quoted whole.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(64, 'a'), "string \"" + std::string(64, 'a') + "\""},
        {std::string(65, 'a'), "string of 65 bytes starting \"aaaaaaaaaaaaaaaa\""},
        {std::string(20'971'520, '\x7f'), "string of 20971520 bytes starting \"" + del16 + "\""},
        // 23 characters of three bytes each.
        {"桂花拿铁回归第二杯半价到店出示这条视频可享优惠",
         "string of 69 bytes starting \"桂花拿铁回归第二杯半价到店出示这\""},
        // Escapes count as what they stand for, also past the start and across a pair.
        {"\\\"" + pair + "\\n\\u00e9" + std::string(60, 'x') + "\\t" + pair,
         "string of 73 bytes starting \"\\\"😀\\né" + std::string(12, 'x') + "\""},
        {"\\\"" + pair + std::string(58, 'x'), "string \"\\\"😀" + std::string(58, 'x') + "\""},
    };
    for (const auto& [text, description] : cases) {
        const std::string args = R"({"n":")" + text + R"("})";
        // A refused u32 read and describe_found on the bare string must give the same description.
        EXPECT_EQ(CallArgs("create_plan", args).u32("n"),
                  std::unexpected("invalid args `n` for command `create_plan`: invalid type: " +
                                  description + ", expected u32"))
            << description;
        const auto value = parse_json_keeping_duplicates("\"" + text + "\"");
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(describe_found(*value), description);
    }
    // content_edit describes a 100-byte text the same way and names the struct it expected.
    EXPECT_EQ(
        CallArgs("save_content", R"({"edit":")" + std::string(100, '\x7f') + R"("})")
            .content_edit("edit"),
        std::unexpected(
            "invalid args `edit` for command `save_content`: invalid type: string of 100 bytes "
            "starting \"" +
            del16 + "\", expected struct ContentEdit"));
}
