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

TEST(ArgumentJson, RepeatedKeysAreKeptAndALookupTakesTheLast) {
    const auto value = parse_json_keeping_duplicates(R"({"a":1,"b":{"c":[2,{"d":3}]},"a":4})");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->size(), 3u);
    EXPECT_EQ(*find_member(*value, "a"), 4);
    EXPECT_EQ(find_member(*value, "b")->dump(), R"({"c":[2,{"d":3}]})");
    EXPECT_EQ(find_member(*value, "z"), nullptr);
    EXPECT_EQ(find_member(JsonValue::array(), "a"), nullptr);
}

TEST(ArgumentJson, OnlyOneWholeJsonValueWithinTheDepthLimitIsRead) {
    for (const std::string text : {"", "{", R"({"a":1} x)", "[1,]", "{'a':1}", "\"\xff\""}) {
        EXPECT_FALSE(parse_json_keeping_duplicates(text).has_value()) << text;
    }
    EXPECT_TRUE(parse_json_keeping_duplicates(std::string(256, '[') + std::string(256, ']')).has_value());
    EXPECT_FALSE(parse_json_keeping_duplicates(std::string(257, '[') + std::string(257, ']')).has_value());
}
