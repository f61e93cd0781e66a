/*
 * Checks the snapshot reference lookups against one table of snapshot texts. Each row gives a role
 * and a wanted name, plus the reference the containing lookup and the exact lookup should each
 * answer, or nothing. All rows run in one loop, traced by their label so that a failure names its
 * row. The file also checks first_quoted_text and the Unicode white-space trim on their own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "veltrim/platform-runtime/snapshot_refs.hpp"
#include "veltrim/support/white_space.hpp"

using namespace veltrim::platform_runtime;

namespace {

// One row of the table. Both expectations are optional because a lookup may find no reference.
// They differ only where the quoted name merely holds the wanted name, as "发布作品" does "发布".
struct RefCase {
    const char* label;
    std::string snapshot;
    std::string role;
    std::string name;
    std::optional<std::string> containing;
    std::optional<std::string> exact;
};

}  // namespace

TEST(SnapshotRefs, FindsReferencesByRoleAndQuotedName) {
    // Some rows pin down loose matching. The role "button" is found even inside the quoted text
    // "button". A backslash does not escape a quote, so "a\\\"b" yields the name a\.
    const RefCase cases[] = {
        {"plain line", "[@e1] input[text] \"标题\"", "input[text]", "标题", "e1", "e1"},
        {"indented by blanks and tabs", "x\n  \t[@e2] input[text] \"标题\" extra", "input[text]",
         "标题", "e2", "e2"},
        {"indented by an ideographic space", "\u3000[@e3] button \"发布\"", "button", "发布", "e3",
         "e3"},
        {"[@ not at the start", "a [@e4] button \"发布\"", "button", "发布", std::nullopt,
         std::nullopt},
        {"CR LF line endings", "[@e0] heading \"x\"\r\n[@e5] button \"发布\"\r\n", "button", "发布",
         "e5", "e5"},
        {"blanks inside the reference", "[@  e6 \t] button \"发布\"", "button", "发布", "e6", "e6"},
        {"a line without ] is skipped", "[@e7 button \"发布\"\n[@e8] button \"发布\"", "button",
         "发布", "e8", "e8"},
        {"role found inside the quoted name", "[@e9] div \"button\"", "button", "", "e9", "e9"},
        {"role missing", "[@e10] div \"发布\"", "button", "发布", std::nullopt, std::nullopt},
        {"containing versus exact", "[@e11] button \"发布作品\"", "button", "发布", "e11",
         std::nullopt},
        {"quoted wanted name", "[@e12] button \"发布\"", "button", " \"发布\" ", "e12", "e12"},
        {"empty wanted name takes the first line of the role",
         "[@e13] div[textbox]\n[@e14] div[textbox] \"正文\"", "div[textbox]", "", "e13", "e13"},
        {"wanted name of quotes and blanks only", "[@e15] div[textbox]", "div[textbox]", " \"\" ",
         "e15", "e15"},
        {"a line without a quoted name does not match a name",
         "[@e16] button\n[@e17] button \"发布\"", "button", "发布", "e17", "e17"},
        {"quoted name with a leading blank", "[@e18] button \" 发布\"", "button", "发布", "e18",
         std::nullopt},
        {"the earlier of two matches wins", "[@e19] button \"发布\"\n[@e20] button \"发布\"",
         "button", "发布", "e19", "e19"},
        {"case-sensitive", "[@e21] Button \"发布\"", "button", "发布", std::nullopt, std::nullopt},
        {"a backslash does not escape the quote", "[@e22] button \"a\\\"b\"", "button", "a\\",
         "e22", "e22"},
        {"the quoted name comes from the rest, not the reference", "[@\"x\"] button \"发布\"",
         "button", "发布", "\"x\"", "\"x\""},
        {"empty snapshot", "", "button", "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both lookups run on every row, so each row also shows where the two disagree.
        EXPECT_EQ(find_ref_containing(c.snapshot, c.role, c.name), c.containing);
        EXPECT_EQ(find_ref_exact(c.snapshot, c.role, c.name), c.exact);
    }
}

TEST(SnapshotRefs, FirstQuotedText) {
    // Only the first quoted stretch counts; "其它" is never reached.
    EXPECT_EQ(first_quoted_text("button \"发布\" \"其它\""), "发布");
    // Empty quotes give empty text, which differs from no text at all.
    EXPECT_EQ(first_quoted_text("button \"\" x"), "");
    // An opening quote without its closing quote gives nothing.
    EXPECT_EQ(first_quoted_text("button \"发布"), std::nullopt);
    EXPECT_EQ(first_quoted_text("button"), std::nullopt);
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAndNothingElse) {
    // An ideographic space, a no-break space, ASCII blanks, an em space and a medium mathematical
    // space are all trimmed from either end.
    EXPECT_EQ(veltrim::support::trim_white_space("\u3000\u00a0 \t\r\n标题\u2003\u205f"), "标题");
    EXPECT_EQ(veltrim::support::trim_white_space("\u200b标题\u200b"),
              "\u200b标题\u200b");  // zero-width space is not white space
    EXPECT_EQ(veltrim::support::trim_white_space(" a b "), "a b");
    // The invalid byte 0xFF is kept, while the blanks around it are still trimmed.
    EXPECT_EQ(veltrim::support::trim_white_space(" \xff "), "\xff");
    EXPECT_EQ(veltrim::support::trim_white_space("\x85"), "\x85");  // a lone byte, not U+0085
    // The two-byte UTF-8 form of U+0085 counts as white space and is trimmed.
    EXPECT_EQ(veltrim::support::trim_white_space("\xc2\x85x"), "x");
    // Text made only of white space trims to the empty string.
    EXPECT_EQ(veltrim::support::trim_white_space(" \u3000 "), "");
}
