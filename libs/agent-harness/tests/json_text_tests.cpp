/*
 * Checks read_json, which parses stored JSON text and refuses a leading byte order mark, an
 * embedded NUL, nesting past 256 levels, and anything but whitespace after the value.
 */
#include <gtest/gtest.h>

#include "veltrim/agent-harness/json_text.hpp"

using veltrim::agent_harness::read_json;

TEST(LedgerJson, StoredTextIsReadWithOnlyJsonWhiteSpaceAroundItAndBoundedNesting) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"\xEF\xBB\xBF{}", "parse error at line 1, column 1: byte order mark before the value"},
        {std::string("{}\0junk", 7), "parse error at line 1, column 3: NUL byte in the text"},
        {"\n[\"a\",\n" + std::string(300, '['),
         "parse error at line 3, column 256: nesting deeper than 256 levels"},
        {"{} x",
         "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
         "parsing "
         "value - invalid literal; last read: '{} x'; expected end of input"},
    };
    for (const auto& [text, reason] : refused) {
        const auto read = read_json(text);
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_EQ(read.error(), reason) << text;
    }

    // Space, tab, carriage return and newline around the value are accepted; exactly 256 nested
    // arrays still parse.
    EXPECT_EQ(read_json(" \t\r\n{\"a\":[1]} \t\r\n"), nlohmann::json({{"a", {1}}}));
    EXPECT_TRUE(read_json(std::string(256, '[') + std::string(256, ']')).has_value());
}
