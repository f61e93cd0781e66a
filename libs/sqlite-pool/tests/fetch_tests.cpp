/*
 * Tests the fetch helpers and RowReader against a small in-memory table. It checks row order,
 * empty and missing results, the exact error text from each layer, first-failure reporting, and
 * that a pool with one connection serves repeated fetches. decode_pair is the shared decoder: it
 * reads three named columns through RowReader and lets finish answer either the record or the
 * first error.
 */
#include <gtest/gtest.h>

#include "veltrim/sqlite-pool/fetch.hpp"
#include "veltrim/sqlite-pool/row_reader.hpp"
#include "veltrim/testing/temp_dir.hpp"

using namespace veltrim::sqlite_pool;

namespace {

struct Pair {
    std::string name;
    std::int64_t size = 0;
    std::optional<std::string> note;
    bool operator==(const Pair&) const = default;
};

// Reads name, then size, then note; that order decides which failure is reported when several
// columns are bad.
SqlResult<Pair> decode_pair(const Statement& row) {
    RowReader r(row);
    Pair pair;
    pair.name = r.text("name");
    pair.size = r.int64("size");
    pair.note = r.optional_text("note");
    return r.finish(std::move(pair));
}

class FetchTest : public ::testing::Test {
  protected:
    FetchTest() {
        ConnectOptions options;
        // ":memory:" gives each test a fresh private database.
        options.path = ":memory:";
        db_ = std::move(*Connection::open(options));
        EXPECT_TRUE(db_->execute_batch(
            "CREATE TABLE t (name TEXT, size INTEGER, note TEXT);"
            "INSERT INTO t VALUES ('a', 1, NULL), ('b', 2, 'x'), ('c', 3, '');"));
    }

    std::unique_ptr<Connection> db_;
};

}  // namespace

TEST_F(FetchTest, RowsComeDecodedInTheStatementsOrder) {
    // The bound 2 keeps the rows of size 2 and 3, and descending order puts c before b.
    auto all = fetch_all(*db_, "SELECT * FROM t WHERE size >= ? ORDER BY size DESC",
                         {std::int64_t{2}}, decode_pair);
    ASSERT_TRUE(all) << all.error().text();
    EXPECT_EQ(*all, (std::vector<Pair>{{"c", 3, ""}, {"b", 2, "x"}}));
    // Expects fetch_all to size its vector exactly, with no spare capacity.
    EXPECT_EQ(all->capacity(), all->size());

    auto none = fetch_all(*db_, "SELECT * FROM t WHERE name = ?", {"z"}, decode_pair);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // With several rows, fetch_optional answers the first: a, whose NULL note decodes to nullopt.
    auto first = fetch_optional(*db_, "SELECT * FROM t ORDER BY size", {}, decode_pair);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (Pair{"a", 1, std::nullopt}));
    auto absent = fetch_optional(*db_, "SELECT * FROM t WHERE name = ?", {"z"}, decode_pair);
    ASSERT_TRUE(absent);
    EXPECT_EQ(*absent, std::nullopt);

    auto one = fetch_one(*db_, "SELECT * FROM t WHERE name = ?", {"b"}, decode_pair);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, (Pair{"b", 2, "x"}));

    // Sizes 2 and 3 are above 1, so the count is 2.
    auto count = fetch_count(*db_, "SELECT COUNT(*) FROM t WHERE size > ?", {std::int64_t{1}});
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 2);
}

TEST_F(FetchTest, FailuresAreTheLayersOwn) {
    const auto text_of = [](const auto& result) {
        return result ? std::string("ok") : result.error().text();
    };
    EXPECT_EQ(text_of(fetch_one(*db_, "SELECT * FROM t WHERE name = ?", {"z"}, decode_pair)),
              "no rows returned by a query that expected to return at least one row");
    // HAVING 0 makes the grouped query yield no row at all, so even a count reports a missing row.
    EXPECT_EQ(text_of(fetch_count(*db_, "SELECT COUNT(*) FROM t GROUP BY name HAVING 0", {})),
              "no rows returned by a query that expected to return at least one row");
    EXPECT_EQ(text_of(fetch_all(*db_, "SELEC * FROM t", {}, decode_pair)),
              "error returned from database: (code: 1) near \"SELEC\": syntax error");
    // Two params for one placeholder: SQLite rejects the second bind with its range error.
    EXPECT_EQ(
        text_of(fetch_optional(*db_, "SELECT * FROM t WHERE name = ?", {"a", "b"}, decode_pair)),
        "error returned from database: (code: 25) column index out of range");
    // The decoder's failure ends the read, whatever rows follow.
    EXPECT_EQ(text_of(fetch_all(*db_, "SELECT name, size, size AS note FROM t", {}, decode_pair)),
              "error occurred while decoding column \"note\": mismatched types; expected TEXT");
}

TEST_F(FetchTest, ARowReaderReportsTheFirstFailureOnly) {
    auto statement = *db_->prepare("SELECT 'x' AS name, 'seven' AS size, NULL AS note");
    ASSERT_TRUE(*statement.step());
    RowReader r(statement);
    EXPECT_EQ(r.text("name"), "x");
    EXPECT_FALSE(r.failed());
    // 'seven' is stored as TEXT, so int64 fails and answers 0.
    EXPECT_EQ(r.int64("size"), 0);
    EXPECT_TRUE(r.failed());
    // Later reads, good or bad, and a later refusal answer empty and change nothing.
    EXPECT_EQ(r.text("name"), "");
    // A missing column would fail on its own, but once a read has failed the row is not looked at.
    EXPECT_EQ(r.text_view("missing"), "");
    r.fail(SqlError::row_refused("bad word"));
    auto finished = r.finish(std::string("record"));
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().text(),
              "error occurred while decoding column \"size\": mismatched types; expected INTEGER");

    // A new reader on the same statement starts with no failure, so its own refusal is the one
    // reported.
    RowReader refusing(statement);
    refusing.fail(SqlError::row_refused("bad run status Pending"));
    EXPECT_EQ(refusing.text("name"), "");
    EXPECT_EQ(refusing.finish(1).error().text(), "bad run status Pending");
}

TEST(FetchFromPool, AStatementBorrowsAConnectionOfItsOwn) {
    veltrim::testing::TempDir dir{"fetch"};
    PoolOptions options;
    options.path = dir / "f.db";
    // With one connection, the second fetch succeeds only if the first gave it back; the 5 s
    // acquire timeout turns a kept lease into a failure instead of a hang.
    options.max_connections = 1;
    options.acquire_timeout = std::chrono::milliseconds(5'000);
    // Zero turns the maintenance thread off.
    options.maintenance_interval = std::chrono::milliseconds(0);
    auto pool = *Pool::open(std::move(options));
    ASSERT_TRUE(pool->execute("CREATE TABLE t (name TEXT, size INTEGER, note TEXT)"));
    ASSERT_TRUE(pool->execute("INSERT INTO t VALUES ('a', 1, NULL)"));
    for (int i = 0; i < 2; ++i) {  // the one connection went back after the first
        auto row = fetch_one(*pool, "SELECT * FROM t", {}, decode_pair);
        ASSERT_TRUE(row) << row.error().text();
        EXPECT_EQ(*row, (Pair{"a", 1, std::nullopt}));
    }
    // Once every lease has ended, the single connection sits idle.
    EXPECT_EQ(pool->stats().idle, 1u);
}
