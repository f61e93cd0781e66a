/*
 * Tests Statement and its Connection on private in-memory databases. The tests read columns by
 * name, with NULL told apart from empty text. They bind parameters and check the error texts that
 * carry SQLite's code and message. The statement cache is checked for its capacity, for nested use
 * of one SQL text and for picking up schema changes.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "veltrim/sqlite-pool/connection.hpp"

namespace fs = std::filesystem;
using namespace veltrim::sqlite_pool;

namespace {

// The cache capacity defaults to 100, and the cache test passes 3.
std::unique_ptr<Connection> memory_connection(std::size_t cache = 100) {
    ConnectOptions options;
    options.path = ":memory:";
    options.statement_cache_capacity = cache;
    return std::move(*Connection::open(options));
}

}  // namespace

TEST(Statement, ColumnsAreReadByNameWithNullKeptApart) {
    auto db = memory_connection();
    // 4294967295 is 2^32 − 1, too large for a 32-bit int, so reading it back checks that int64
    // keeps every bit.
    auto stmt = *db->prepare("SELECT 'x' AS t, NULL AS n, '' AS e, 4294967295 AS i");
    ASSERT_TRUE(*stmt.step());
    EXPECT_EQ(*stmt.text("t"), "x");
    EXPECT_EQ(*stmt.optional_text("n"), std::nullopt);
    EXPECT_EQ(*stmt.optional_text("e"), std::optional<std::string>(""));
    EXPECT_EQ(*stmt.int64("i"), 4294967295);
    EXPECT_EQ(stmt.text("n").error().text(),
              "error occurred while decoding column \"n\": unexpected null");
    EXPECT_EQ(stmt.text("missing").error().text(), "no column found for name: missing");
    EXPECT_EQ(stmt.text("i").error().text(),
              "error occurred while decoding column \"i\": mismatched types; expected TEXT");
    // The query gives one row, so the second step answers false.
    EXPECT_FALSE(*stmt.step());
}

TEST(Statement, ParametersBindInOrderAndTextIsCopied) {
    auto db = memory_connection();
    ASSERT_TRUE(db->execute("CREATE TABLE t (a TEXT, b INTEGER, c TEXT)"));
    std::optional<std::string> absent;
    {
        // The string goes out of scope before the row is read back, so the stored text shows the
        // binding copied the bytes. Non-ASCII characters must survive that copy.
        std::string temporary = "中文 text";
        ASSERT_TRUE(
            db->execute("INSERT INTO t VALUES (?, ?, ?)", {temporary, std::int64_t{-7}, absent}));
    }
    auto stmt = *db->prepare("SELECT * FROM t");
    ASSERT_TRUE(*stmt.step());
    EXPECT_EQ(*stmt.text("a"), "中文 text");
    EXPECT_EQ(*stmt.int64("b"), -7);
    EXPECT_TRUE(stmt.is_null("c"));
}

TEST(Statement, SqliteFailuresCarryCodeAndMessage) {
    auto db = memory_connection();
    // Foreign keys are turned on here so that inserting a child row with no matching parent fails.
    ASSERT_TRUE(db->execute_batch("PRAGMA foreign_keys = ON"));
    ASSERT_TRUE(db->execute("CREATE TABLE p (id TEXT PRIMARY KEY)"));
    ASSERT_TRUE(db->execute("CREATE TABLE c (p TEXT NOT NULL REFERENCES p(id))"));
    auto failed = db->execute("INSERT INTO c VALUES ('nobody')");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(),
              "error returned from database: (code: 787) FOREIGN KEY constraint failed");
    auto bad = db->prepare("SELEC 1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(),
              "error returned from database: (code: 1) near \"SELEC\": syntax error");
}

TEST(Statement, CacheKeepsAtMostItsCapacityAndSurvivesNestedUse) {
    auto db = memory_connection(3);
    for (int i = 0; i < 5; ++i) {
        // Five different SQL texts pass through a cache of three, so two of them must be dropped.
        auto stmt = db->prepare("SELECT " + std::to_string(i) + " AS v");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(*stmt->step());
        EXPECT_EQ(*stmt->int64("v"), i);
    }
    EXPECT_EQ(db->cached_statement_count(), 3u);

    // The same text used twice at once gets a private copy for the inner use.
    auto outer = *db->prepare("SELECT 1 AS v UNION ALL SELECT 2");
    ASSERT_TRUE(*outer.step());
    {
        // The outer statement is still part-way through its rows when the same text is prepared
        // again. The inner statement starts at row 1 on its own, and outer then goes on to row 2.
        auto inner = *db->prepare("SELECT 1 AS v UNION ALL SELECT 2");
        ASSERT_TRUE(*inner.step());
        EXPECT_EQ(*inner.int64("v"), 1);
    }
    ASSERT_TRUE(*outer.step());
    EXPECT_EQ(*outer.int64("v"), 2);
}

TEST(Statement, ReusedStatementSeesColumnsAddedByAlterTable) {
    auto db = memory_connection();
    ASSERT_TRUE(db->execute("CREATE TABLE r (a TEXT)"));
    ASSERT_TRUE(db->execute("INSERT INTO r VALUES ('x')"));
    {
        auto stmt = *db->prepare("SELECT * FROM r");
        ASSERT_TRUE(*stmt.step());
        // Before the ALTER TABLE, "b" is no column of r, so the read fails instead of answering
        // NULL.
        EXPECT_FALSE(stmt.optional_text("b"));
    }
    ASSERT_TRUE(db->execute("ALTER TABLE r ADD COLUMN b TEXT"));
    // The same text prepared again now has column "b", so the reused statement reflects the
    // changed schema.
    auto stmt = *db->prepare("SELECT * FROM r");
    ASSERT_TRUE(*stmt.step());
    EXPECT_EQ(*stmt.optional_text("b"), std::nullopt);
}
