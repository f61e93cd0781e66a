#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veltrim/support/json_reader.hpp"

using nlohmann::json;
using nlohmann::ordered_json;
using veltrim::support::read_json_text;

// The reader builds each value as the library's own parser does, and refuses what
// it refuses with the library's message.
template <class Json>
void expect_read_as_library_parses(const std::string& text) {
    const auto read = read_json_text<Json>(text);
    std::string library;
    try {
        library = "value " + Json::parse(text).dump();
    } catch (const typename Json::exception& error) {
        library = std::string("error ") + error.what();
    }
    EXPECT_EQ(read ? "value " + read->dump() : "error " + read.error(), library) << text;
}

TEST(JsonReader, BuildsValuesAndRefusesTextsAsTheLibraryParserDoes) {
    const std::vector<std::string> texts = {
        R"(null)",
        R"( true )",
        R"([false,-12,18446744073709551615,-0.0,1E2,1.5e-7,123456789012345678901234567890])",
        R"({"b":1,"a":{"z":[],"y":{}},"c":[[1],[2,[3]]]})",
        R"({"b":1,"a":2,"b":3})",  // a repeated name keeps its place and takes the later value
        R"({"k":{"k":[{"k":null}]},"k":"again"})",
        R"("\u4e2d\ud83d\ude00\n\"\\\/")",
        R"([1,2)",
        R"({"a" 1})",
        R"("\ud800")",
        R"(1e999)",
        R"([1] [2])",
        "",
    };
    for (const std::string& text : texts) {
        expect_read_as_library_parses<json>(text);
        expect_read_as_library_parses<ordered_json>(text);
    }
}
