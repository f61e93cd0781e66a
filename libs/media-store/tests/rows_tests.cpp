/*
 * Checks the media store's row decoders and text-column codecs against one-row results built from
 * literal SELECT statements on a throwaway in-memory SQLite database. The platform and list
 * columns hold JSON text. The tests fix exactly which spellings parse, what an unreadable value
 * falls back to, and that encoding reads back unchanged. Decoders find columns by name, and a
 * missing column or a NULL in a required column comes back as the database's error text.
 */
#include <gtest/gtest.h>

#include "printers.hpp"
#include "veltrim/media-store/rows.hpp"
#include "veltrim/sqlite-pool/connection.hpp"

using namespace veltrim::media_store;
using veltrim::sqlite_pool::Connection;
using veltrim::sqlite_pool::ConnectOptions;

namespace {

// SQLite gives every :memory: connection its own fresh, empty database, so tests share nothing.
std::unique_ptr<Connection> memory() {
    ConnectOptions options;
    options.path = ":memory:";
    return std::move(*Connection::open(options));
}

// Decodes the one row of `sql` with `decode`.
template <class Decode>
auto decode_one(const std::string& sql, Decode decode) {
    auto db = memory();
    // A SELECT of literals needs no table, so it yields exactly one row, and the decoder reads the
    // statement while it is positioned on that row.
    auto stmt = db->prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().text();
    EXPECT_TRUE(*stmt->step());
    return decode(*stmt);
}

}  // namespace

TEST(PlatformColumn, OnlyTheTwoJsonStringsAreRead) {
    // Only space, tab, CR and LF may surround the quoted lowercase name. Other casing, trailing
    // text, a second value, containers and any other surrounding bytes all give nullopt. The
    // explicit lengths keep the NUL and what follows it, which a C string would cut off: 8
    // characters of quoted name, plus the NUL, plus 4 of junk makes 13.
    const std::vector<std::pair<std::string, std::optional<Platform>>> cases = {
        {"\"douyin\"", Platform::Douyin},
        {" \t\r\n\"douyin\"\n\r\t ", Platform::Douyin},
        {"\"xiaohongshu\"", Platform::Xiaohongshu},
        {"douyin", std::nullopt},
        {"\"Douyin\"", std::nullopt},
        {"\"douyin\" x", std::nullopt},
        {"\"douyin\"\"douyin\"", std::nullopt},
        {"\"weibo\"", std::nullopt},
        {"[\"douyin\"]", std::nullopt},
        {"{\"douyin\":null}", std::nullopt},
        {"", std::nullopt},
        {"\"douyin", std::nullopt},
        // Only blank, tab, CR and LF may stand around the value.
        {"\t\"douyin\"\t", Platform::Douyin},
        {"\r\n\"douyin\"\r\n", Platform::Douyin},
        {"\xEF\xBB\xBF\"douyin\"", std::nullopt},
        {std::string("\"douyin\"\0junk", 13), std::nullopt},
        {std::string("\"douyin\"\0", 9), std::nullopt},
        {"\f\"douyin\"", std::nullopt},
        {"\"douyin\"\v", std::nullopt},
        {"\xC2\xA0\"douyin\"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_platform(text), expected) << text;
}

TEST(PlatformColumn, AnUnreadablePlatformFallsBackToXiaohongshu) {
    const std::string row =
        "SELECT 'a' AS id, 'n' AS name, 'o' AS note, 'p' AS profile_ref, 'm' AS mode, 's' AS "
        "status, "
        "'f' AS fans, 'v' AS views, 'i' AS interactions, ";
    // A quoted JSON string decodes to Douyin, while the same word without quotes is unreadable and
    // falls back.
    EXPECT_EQ(decode_one(row + "'\"douyin\"' AS platform", decode_account_row)->platform,
              Platform::Douyin);
    EXPECT_EQ(decode_one(row + "'douyin' AS platform", decode_account_row)->platform,
              Platform::Xiaohongshu);
    // Stored bytes the rules do not allow around the value make it unreadable too.
    EXPECT_EQ(
        decode_one(row + "char(65279) || '\"douyin\"' AS platform", decode_account_row)->platform,
        Platform::Xiaohongshu);
    EXPECT_EQ(decode_one(row + "'\"douyin\"' || char(0) || 'junk' AS platform", decode_account_row)
                  ->platform,
              Platform::Xiaohongshu);
    // Only the platform falls back and every other field still decodes. The struct lists its
    // fields in a different order from the SELECT, which works because matching is by name.
    EXPECT_EQ(*decode_one(row + "'\"Douyin\"' AS platform", decode_account_row),
              (Account{"a", Platform::Xiaohongshu, "n", "o", "p", "m", "s", "f", "v", "i"}));
}

TEST(ListColumn, AnythingButAnArrayOfStringsReadsAsEmpty) {
    using List = std::vector<std::string>;
    const std::vector<std::pair<std::string, List>> cases = {
        {"[]", {}},
        {"[ ]", {}},
        {"[\"requested\",\"approved\"]", {"requested", "approved"}},
        {"\n [ \"门店日常\" ] \t", {"门店日常"}},
        {"[\"a\\\"b\\u0001\"]", {"a\"b\x01"}},
        {"[1]", {}},
        {"[\"a\",null]", {}},
        {"{}", {}},
        {"\"a\"", {}},
        {"null", {}},
        {"", {}},
        {"[\"a\"", {}},
        {"[\"a\"] x", {}},
        {"[\"a\"][]", {}},
        {"\t[\"a\"]\t", {"a"}},
        {"\r\n[\"a\"]\r\n", {"a"}},
        {"\xEF\xBB\xBF[\"a\"]", {}},
        {std::string("[\"a\"]\0junk", 9), {}},
        {std::string("[\"a\0\"]", 6), {}},
        {"\f[\"a\"]", {}},
        {std::string(257, '[') + std::string(257, ']'), {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(decode_text_list(text), expected) << text;
}

TEST(ListColumn, WrittenAsCompactJsonWithOnlyTheRequiredEscapes) {
    EXPECT_EQ(encode_text_list({}), "[]");
    EXPECT_EQ(encode_text_list({"门店日常"}), "[\"门店日常\"]");
    EXPECT_EQ(encode_text_list({"requested", "", "a/b"}), "[\"requested\",\"\",\"a/b\"]");
    EXPECT_EQ(encode_text_list({"\"\\\b\f\n\r\t\x01\x1f\x7f"}),
              "[\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"]");
    // Every list written reads back the same.
    const std::vector<std::string> steps = {"requested", "approved", "含\n换行"};
    EXPECT_EQ(decode_text_list(encode_text_list(steps)), steps);
}

TEST(RowDecoders, NullIsAbsentAndEmptyTextIsPresent) {
    // NULL in the run, intent, approval, error and takeover columns decodes to an empty optional,
    // and '[]' in steps decodes to an empty list.
    auto nulls = decode_one(
        "SELECT 'exec-1' AS id, 'c' AS content_id, 'dy-1' AS account_id, 'publish' AS action, "
        "'0d169e543dad0cdc' AS version_digest, NULL AS run_id, NULL AS intent_id, NULL AS "
        "approval_id, "
        "'failed' AS status, '[]' AS steps, NULL AS error, NULL AS takeover_by, "
        "'2024-05-01 10:00:00' AS created_at, '2024-05-01 10:00:01' AS updated_at",
        decode_execution_row);
    ASSERT_TRUE(nulls);
    EXPECT_EQ(*nulls, (Execution{"exec-1",
                                 "c",
                                 "dy-1",
                                 "publish",
                                 "0d169e543dad0cdc",
                                 {},
                                 {},
                                 {},
                                 "failed",
                                 {},
                                 {},
                                 {},
                                 "2024-05-01 10:00:00",
                                 "2024-05-01 10:00:01"}));

    // The receipt columns appear in reverse order, which shows that matching is by name. The empty
    // strings stay present as empty values.
    auto empties = decode_one(
        "SELECT 'r' AS observed_at, '' AS evidence, '' AS status, '' AS work_url, '' AS work_id, "
        "'e' AS execution_id, 'receipt-1' AS id",
        decode_receipt_row);
    ASSERT_TRUE(empties);
    EXPECT_EQ(*empties, (Receipt{"receipt-1", "e", std::string(), "", "", "", "r"}));
}

TEST(RowDecoders, CountersKeepTheirFullUnsignedRange) {
    // 4294967295 is 2^32 - 1, the top of the 32-bit unsigned range, and it must come back as the
    // same value.
    auto plan = decode_one(
        "SELECT 'p' AS id, 'xhs-main' AS account_id, 'daily' AS frequency, 0 AS executed_count, "
        "4294967295 AS quantity_limit, '[\"门店日常\"]' AS content_scope, '18:30' AS scheduled_at, "
        "'active' AS status, 'c' AS created_at, 'u' AS updated_at",
        decode_plan_row);
    ASSERT_TRUE(plan);
    EXPECT_EQ(
        *plan,
        (Plan{
            "p", "xhs-main", "daily", 0, 4294967295u, {"门店日常"}, "18:30", "active", "c", "u"}));
}

TEST(RowDecoders, AColumnOutsideTheSchemaIsADatabaseFailure) {
    // A row missing a column the decoder asks for fails with the lookup message naming that
    // column, here kind.
    auto missing = decode_one("SELECT 'a' AS asset_id", decode_content_asset_row);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "no column found for name: kind");

    // detail is required text, so a NULL there is an error rather than an empty string, unlike the
    // optional execution columns.
    auto null_text = decode_one(
        "SELECT 't' AS id, 'c' AS content_id, 'x' AS title, NULL AS detail, "
        "'s' AS status, 'now' AS created_at",
        decode_task_row);
    ASSERT_FALSE(null_text);
    EXPECT_EQ(null_text.error().text(),
              "error occurred while decoding column \"detail\": unexpected null");
}
