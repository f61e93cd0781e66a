#include <gtest/gtest.h>

#include <random>

#include "base64_encoder.hpp"
#include "veltrim/host/assets/base64.hpp"

using veltrim::host::base64_decoded_size;
using veltrim::host::base64_strict_refusal;
using veltrim::host::decode_base64_strict;
using veltrim::host::testing::encode_base64;

TEST(StrictBase64, DecodesWhatAnEncoderWrites) {
    std::mt19937 random(7);
    for (std::size_t length = 0; length < 70; ++length) {
        std::string bytes(length, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        const std::string text = encode_base64(bytes);
        EXPECT_EQ(decode_base64_strict(text), bytes) << length;
        // Checked and sized without decoding, to the same answer.
        EXPECT_EQ(base64_strict_refusal(text), std::nullopt) << length;
        EXPECT_EQ(base64_decoded_size(text), length) << length;
    }
    EXPECT_EQ(decode_base64_strict("+/+/"), std::string("\xfb\xff\xbf"));
    EXPECT_EQ(decode_base64_strict("Zg=="), "f");
    EXPECT_EQ(decode_base64_strict("Zm8="), "fo");
    EXPECT_EQ(decode_base64_strict(""), "");
}

TEST(StrictBase64, RefusesAnythingButTheCanonicalForm) {
    struct Case {
        std::string text;
        std::string why;
    };
    const std::vector<Case> cases = {
        // Padding left out, short or too long.
        {"AA", "Invalid padding"},
        {"AAA", "Invalid padding"},
        {"AA=", "Invalid padding"},
        {"AAAAAA", "Invalid padding"},
        {"AA===", "Invalid symbol 61, offset 2."},
        {"A===", "Invalid symbol 61, offset 1."},
        {"====", "Invalid symbol 61, offset 0."},
        {"AAAA=", "Invalid symbol 61, offset 4."},
        // Padding anywhere but at the end.
        {"AA=A", "Invalid symbol 61, offset 2."},
        {"Zg==Zg==", "Invalid symbol 61, offset 2."},
        // A last group of one symbol.
        {"A", "Invalid input length: 1"},
        {"AAAAA", "Invalid input length: 5"},
        // Data bits beyond the bytes.
        {"AB==", "Invalid last symbol 66, offset 1."},
        {"AAB=", "Invalid last symbol 66, offset 2."},
        // Characters outside the alphabet, blanks and line breaks included.
        {"AAAA\nAAAA", "Invalid symbol 10, offset 4."},
        {"AAAA\n", "Invalid symbol 10, offset 4."},
        {"A\nAA\n", "Invalid symbol 10, offset 4."},  // a stray last character is named first
        {"AAAA AAA", "Invalid symbol 32, offset 4."},
        {"Zm9v-_8=", "Invalid symbol 45, offset 4."},  // the URL-safe alphabet
        {"\xff", "Invalid symbol 255, offset 0."},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA*AAAA", "Invalid symbol 42, offset 31."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_base64_strict(c.text), std::unexpected(c.why)) << c.text;
        EXPECT_EQ(base64_strict_refusal(c.text), c.why) << c.text;
    }
}
