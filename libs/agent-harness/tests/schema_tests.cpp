/*
 * Tests how open_harness_store lays out and upgrades the ledger database. It checks the tables,
 * indexes and run columns of a fresh file, and that reopening changes no schema text or run row.
 * It also checks that older runs tables gain their missing columns at the end, and how a
 * non-database file and orphan rows fail. snapshot and run_columns read SQLite's own catalog
 * through query_rows, and raw_pool opens a bare pool so a test can shape a file before the store
 * sees it. Error texts are compared word for word.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ledger_fixture.hpp"

using namespace veltrim::agent_harness;
using namespace veltrim::agent_harness::testing;
using veltrim::sqlite_pool::Pool;
using veltrim::sqlite_pool::PoolOptions;

namespace {

// Declaration order of a fresh file; a migrated file instead ends with the appended columns, as
// the older-table cases list.
const std::vector<std::string> current_run_columns = {
    "run_id", "idempotency_key", "agent_id", "parent_run_id",  "tool_policy", "status",    "input",
    "output", "attempt",         "rev",      "schema_version", "created_at",  "updated_at"};

std::vector<std::string> run_columns(Pool& pool) {
    std::vector<std::string> names;
    for (const auto& row :
         query_rows(pool, "SELECT name FROM pragma_table_info('runs') ORDER BY cid")) {
        names.push_back(row[0]);
    }
    return names;
}

// Everything a reopen could change: the schema text of every object and the runs rows.
Rows snapshot(Pool& pool) {
    // Catalog rows come first, sorted by name, then runs rows sorted by run_id, so two snapshots
    // match only if both parts match in order; rows of other tables are not compared.
    Rows all = query_rows(pool, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
    for (auto& row : query_rows(pool, "SELECT * FROM runs ORDER BY run_id")) all.push_back(row);
    return all;
}

// Opens a pool with only the path set, so no harness schema is created and a test can write a runs
// table in an older shape first.
std::shared_ptr<Pool> raw_pool(const std::filesystem::path& path) {
    PoolOptions options;
    options.path = path;
    return *Pool::open(options);
}

}  // namespace

// sqlite_sequence appears next to the ten tables because some table uses AUTOINCREMENT. The index
// query keeps only rows with sql text, which drops SQLite's automatic indexes for PRIMARY KEY and
// UNIQUE, leaving the two declared ones.
TEST_F(LedgerTest, FreshFileHasTheTenTablesAndTheTwoIndexes) {
    EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (Rows{{"approvals"},
                    {"artifacts"},
                    {"checkpoints"},
                    {"events"},
                    {"runs"},
                    {"sqlite_sequence"},
                    {"team_messages"},
                    {"team_runs"},
                    {"team_syntheses"},
                    {"team_tasks"},
                    {"tool_intents"}}));
    EXPECT_EQ(
        rows("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
             "ORDER BY name"),
        (Rows{{"idx_approvals_intent", "approvals"}, {"idx_runs_parent", "runs"}}));
    EXPECT_EQ(run_columns(*store_.pool()), current_run_columns);
    // Foreign key enforcement is per connection and off by default in SQLite, so 1 shows the
    // store's connection switched it on.
    EXPECT_EQ(rows("PRAGMA foreign_keys"), (Rows{{"1"}}));
}

TEST_F(LedgerTest, ReopeningACompleteFileChangesNothing) {
    // Puts a run row in the file so the snapshot covers data as well as schema.
    new_run();
    const Rows before = snapshot(*store_.pool());
    // A second store on the same file must find nothing to create or migrate; any rewritten CREATE
    // text or touched run row would differ from before.
    auto again = open_harness_store(dir_ / "harness.db");
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_EQ(snapshot(*again->pool()), before);
}

// Opening must append the columns an older runs table lacks after updated_at, parent_run_id before
// tool_policy, keep the old row readable, and leave a second open with nothing to do.
TEST(HarnessSchema, OlderRunsTablesGainTheMissingColumnsInOrder) {
    struct Case {
        const char* name;
        const char* old_columns;  // between run_id and status
        std::vector<std::string> expected_columns;
    };
    // The first case lacks both columns; the second already has parent_run_id in its old place, so
    // only tool_policy is appended.
    const std::vector<Case> cases = {
        {"lacking both",
         "",
         {"run_id", "idempotency_key", "agent_id", "status", "input", "output", "attempt", "rev",
          "schema_version", "created_at", "updated_at", "parent_run_id", "tool_policy"}},
        {"lacking the policy",
         "parent_run_id TEXT REFERENCES runs(run_id) ON DELETE CASCADE,",
         {"run_id", "idempotency_key", "agent_id", "parent_run_id", "status", "input", "output",
          "attempt", "rev", "schema_version", "created_at", "updated_at", "tool_policy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own directory and file, so one case's migration never feeds the next.
        veltrim::testing::TempDir dir("harness-old");
        const auto path = dir / "harness.db";
        {
            // The raw pool's handle goes out of scope at the end of this block, before the store
            // opens the same file.
            auto old = raw_pool(path);
            exec(*old,
                 std::string(
                     "CREATE TABLE runs (run_id TEXT PRIMARY KEY, idempotency_key TEXT NOT NULL "
                     "UNIQUE, agent_id TEXT NOT NULL, ") +
                     c.old_columns +
                     "status TEXT NOT NULL, input TEXT NOT NULL, output TEXT, attempt INTEGER NOT "
                     "NULL "
                     "DEFAULT 1, rev INTEGER NOT NULL DEFAULT 1, schema_version INTEGER NOT NULL, "
                     "created_at TEXT NOT NULL, updated_at TEXT NOT NULL)");
            // The row leaves out parent_run_id and tool_policy because the old table may not have
            // them; after migration both must read back as empty optionals.
            exec(
                *old,
                "INSERT INTO runs (run_id, idempotency_key, agent_id, status, input, attempt, rev, "
                "schema_version, created_at, updated_at) VALUES ('run_old', 'publish-c-1', "
                "'veltrim-media', "
                "'pending', '{\"k\":1}', 1, 1, 1, '2024-05-01T08:00:00Z', '2024-05-01T08:00:00Z')");
        }

        auto store = open_harness_store(path);
        ASSERT_TRUE(store.has_value()) << store.error().text();
        EXPECT_EQ(run_columns(*store->pool()), c.expected_columns);
        // The index must exist after migration in both cases, including where the old table had no
        // parent_run_id column.
        EXPECT_EQ(query_rows(*store->pool(),
                             "SELECT name FROM sqlite_master WHERE name = 'idx_runs_parent'"),
                  (Rows{{"idx_runs_parent"}}));

        auto old_run = store->get_run("run_old");
        ASSERT_TRUE(old_run.has_value()) << old_run.error().display();
        EXPECT_EQ(old_run->tool_policy, std::nullopt);
        EXPECT_EQ(old_run->parent_run_id, std::nullopt);
        EXPECT_EQ(old_run->input, nlohmann::json({{"k", 1}}));
        EXPECT_EQ(old_run->created_at, "2024-05-01T08:00:00Z");

        // Reopening the migrated file must change nothing, so each missing column is added only
        // once.
        const Rows migrated = snapshot(*store->pool());
        auto reopened = open_harness_store(path);
        ASSERT_TRUE(reopened.has_value()) << reopened.error().text();
        EXPECT_EQ(snapshot(*reopened->pool()), migrated);
    }
}

TEST(HarnessSchema, AFileThatIsNoDatabaseFailsWithTheDatabaseText) {
    veltrim::testing::TempDir dir("harness-bad");
    // SQLite refuses this header with code 26, SQLITE_NOTADB; the display adds the storage failure
    // prefix to the pool's text.
    std::ofstream(dir / "harness.db")
        << "this is not a database, just some text that fills the header";
    auto store = open_harness_store(dir / "harness.db");
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(storage_error(store.error()).display(),
              "storage failure: error returned from database: (code: 26) file is not a database");
}

TEST_F(LedgerTest, ForeignKeysRefuseRowsOfUnknownParents) {
    // Each insert names a parent row that does not exist; values are given by position, so they
    // follow each table's column order.
    const std::vector<std::string> orphans = {
        "INSERT INTO tool_intents VALUES ('int_x_1', 'run_missing', 't', '{}', 'd', 1, 'recorded', "
        "'now')",
        "INSERT INTO approvals VALUES ('apr_x', 'int_missing', 'pending', 'd', 1, NULL, NULL, "
        "'now', NULL)",
        "INSERT INTO events (run_id, kind, payload, created_at) VALUES ('run_missing', 'k', '{}', "
        "'now')",
    };
    for (const auto& sql : orphans) {
        auto refused = store_.pool()->execute(sql);
        ASSERT_FALSE(refused.has_value()) << sql;
        // 787 is SQLite's extended code SQLITE_CONSTRAINT_FOREIGNKEY, which it reports only while
        // enforcement is on.
        EXPECT_EQ(refused.error().text(),
                  "error returned from database: (code: 787) FOREIGN KEY constraint failed");
    }
}

// Plain rowid allocation takes the current maximum plus one, so after deleting the top row 2 the
// next event would get 2 again. With AUTOINCREMENT, sqlite_sequence remembers 2, so the next
// append gets 3, leaving seq 1 and 3.
TEST_F(LedgerTest, EventSequenceNumbersAreNeverReused) {
    const std::string run_id = new_run();  // writes event 1
    ASSERT_TRUE(store_.append_event(run_id, "k", nlohmann::json::object()).has_value());
    exec("DELETE FROM events WHERE seq = 2");
    ASSERT_TRUE(store_.append_event(run_id, "k", nlohmann::json::object()).has_value());
    EXPECT_EQ(rows("SELECT seq FROM events ORDER BY seq"), (Rows{{"1"}, {"3"}}));
}
