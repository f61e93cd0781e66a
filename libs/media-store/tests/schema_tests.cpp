/*
 * Checks what init_media_store leaves in a SQLite file by reading it back through a second, raw
 * connection from the fixture: open_raw opens it, rows answers each result row as its columns
 * joined by '|', and exec runs statements. Each test works in its own TempDir and calls
 * init_media_store one or more times, sometimes editing the file through the raw connection in
 * between, then compares exact rows. Together they pin down the schema text and its creation
 * order, the seed project and the four seed accounts, and seeding only into an empty accounts
 * table, all at once. They also pin the error texts for files that cannot be opened.
 */
#include <fstream>

#include "fixture.hpp"

using namespace veltrim::media_store;
using namespace veltrim::media_store::testing;
using veltrim::testing::TempDir;

namespace {

// The four accounts a fresh store seeds, in insertion order and in the column order of
// kAccountRows. Status and the three counters hold the column defaults the schema declares ('待登录'
// and '—'), and platform keeps its JSON quotes. Three tests compare against this whole list, so
// any change to the seed rows must be made here too.
const std::vector<std::string> kSeedAccounts = {
    "xhs-main|\"xiaohongshu\"|松坡咖啡｜官方号|门店日常与新品|独立环境 1|连续运营|待登录|—|—|—",
    "xhs-staff|\"xiaohongshu\"|咖啡师小棠|咖啡师日常|独立环境 2|单次发布|待登录|—|—|—",
    "dy-1|\"douyin\"|松坡咖啡（西湖店）|门店短视频|独立环境 3|连续运营|待登录|—|—|—",
    "dy-2|\"douyin\"|松坡咖啡 · 滨江店|分店账号|独立环境 4|只做内容|待登录|—|—|—",
};

// Leaves out created_at, which differs on every run, and orders by rowid so rows come back in the
// order they were inserted rather than sorted by id.
const char* const kAccountRows =
    "SELECT id, platform, name, note, profile_ref, mode, status, fans, views, interactions "
    "FROM accounts ORDER BY rowid";

}  // namespace

// The file format other programs and later versions read: every object, in
// creation order, with its declaration as SQLite keeps it.
TEST(Schema, FreshFileHasEveryTableIndexAndSeedRow) {
    TempDir dir;
    // The file does not exist yet, so this first call both creates it and seeds it.
    ASSERT_TRUE(init_media_store(dir / "app.db"));
    auto raw = open_raw(dir / "app.db");

    // Rows with NULL sql are the indexes SQLite makes on its own for PRIMARY KEY and UNIQUE
    // constraints, so only declared objects are compared. Ordering by rowid follows creation
    // order, which is why idx_receipts_work comes after work_claims rather than beside receipts.
    // Each declaration must match character for character, so any schema change has to be mirrored
    // in this list.
    EXPECT_EQ(
        rows(*raw,
             "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid"),
        (std::vector<std::string>{
            "table|projects|CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
            "is_default INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT "
            "(datetime('now')))",
            "table|accounts|CREATE TABLE accounts (id TEXT PRIMARY KEY, platform TEXT NOT NULL, "
            "name TEXT NOT NULL, note TEXT NOT NULL, profile_ref TEXT NOT NULL, mode TEXT NOT "
            "NULL, "
            "status TEXT NOT NULL DEFAULT '待登录', fans TEXT NOT NULL DEFAULT '—', "
            "views TEXT NOT NULL DEFAULT '—', interactions TEXT NOT NULL DEFAULT '—', "
            "created_at TEXT NOT NULL DEFAULT (datetime('now')), UNIQUE(profile_ref))",
            "table|contents|CREATE TABLE contents (id TEXT PRIMARY KEY, account_id TEXT NOT NULL "
            "REFERENCES accounts(id) ON DELETE CASCADE, title TEXT NOT NULL, body TEXT NOT NULL "
            "DEFAULT '', script TEXT NOT NULL DEFAULT '', format TEXT NOT NULL, status TEXT NOT "
            "NULL, "
            "scheduled_time TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL DEFAULT "
            "(datetime('now')), updated_at TEXT NOT NULL DEFAULT (datetime('now')))",
            "index|idx_contents_account|CREATE INDEX idx_contents_account ON contents(account_id)",
            "table|content_assets|CREATE TABLE content_assets (content_id TEXT NOT NULL REFERENCES "
            "contents(id) ON DELETE CASCADE, asset_id TEXT NOT NULL, kind TEXT NOT NULL, "
            "position INTEGER NOT NULL, PRIMARY KEY(content_id, asset_id))",
            "table|tasks|CREATE TABLE tasks (id TEXT PRIMARY KEY, content_id TEXT NOT NULL "
            "REFERENCES "
            "contents(id) ON DELETE CASCADE, title TEXT NOT NULL, detail TEXT NOT NULL, status "
            "TEXT "
            "NOT NULL, created_at TEXT NOT NULL DEFAULT (datetime('now')))",
            "index|idx_tasks_content|CREATE INDEX idx_tasks_content ON tasks(content_id)",
            "table|executions|CREATE TABLE executions (id TEXT PRIMARY KEY, content_id TEXT NOT "
            "NULL "
            "REFERENCES contents(id) ON DELETE CASCADE, account_id TEXT NOT NULL, action TEXT NOT "
            "NULL, "
            "version_digest TEXT NOT NULL, run_id TEXT, intent_id TEXT, approval_id TEXT, status "
            "TEXT "
            "NOT NULL, steps TEXT NOT NULL DEFAULT '[]', error TEXT, takeover_by TEXT, created_at "
            "TEXT "
            "NOT NULL DEFAULT (datetime('now')), updated_at TEXT NOT NULL DEFAULT "
            "(datetime('now')))",
            "index|idx_executions_content|CREATE INDEX idx_executions_content ON "
            "executions(content_id)",
            "index|idx_executions_run|CREATE INDEX idx_executions_run ON executions(run_id)",
            "table|receipts|CREATE TABLE receipts (id TEXT PRIMARY KEY, execution_id TEXT NOT NULL "
            "REFERENCES executions(id) ON DELETE CASCADE, work_id TEXT, work_url TEXT NOT NULL "
            "DEFAULT "
            "'', status TEXT NOT NULL, evidence TEXT NOT NULL DEFAULT '', observed_at TEXT NOT "
            "NULL "
            "DEFAULT (datetime('now')))",
            "index|idx_receipts_execution|CREATE INDEX idx_receipts_execution ON "
            "receipts(execution_id)",
            "table|plans|CREATE TABLE plans (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, "
            "frequency "
            "TEXT NOT NULL, executed_count INTEGER NOT NULL DEFAULT 0, quantity_limit INTEGER NOT "
            "NULL, "
            "content_scope TEXT NOT NULL DEFAULT '[]', scheduled_at TEXT NOT NULL DEFAULT '', "
            "status "
            "TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT (datetime('now')), updated_at TEXT "
            "NOT NULL "
            "DEFAULT (datetime('now')))",
            "index|idx_plans_account|CREATE INDEX idx_plans_account ON plans(account_id)",
            "table|execution_submissions|CREATE TABLE execution_submissions (execution_id TEXT "
            "PRIMARY "
            "KEY REFERENCES executions(id) ON DELETE CASCADE, submitted_at TEXT NOT NULL)",
            "table|work_claims|CREATE TABLE work_claims (account_id TEXT NOT NULL, work_id TEXT "
            "NOT NULL, "
            "execution_id TEXT NOT NULL REFERENCES executions(id) ON DELETE CASCADE, claimed_at "
            "TEXT NOT NULL "
            "DEFAULT (datetime('now')), PRIMARY KEY(account_id, work_id))",
            "index|idx_receipts_work|CREATE INDEX idx_receipts_work ON receipts(work_id)",
            "table|execution_titles|CREATE TABLE execution_titles (execution_id TEXT PRIMARY KEY "
            "REFERENCES executions(id) ON DELETE CASCADE, account_id TEXT NOT NULL, title TEXT "
            "NOT NULL, title_key TEXT NOT NULL, holds_work INTEGER NOT NULL DEFAULT 0)",
            "index|idx_execution_titles_key|CREATE INDEX idx_execution_titles_key ON "
            "execution_titles(account_id, title_key, title)",
            "index|idx_execution_titles_open|CREATE INDEX idx_execution_titles_open ON "
            "execution_titles(account_id, title_key) WHERE holds_work = 0",
        }));

    // Exactly one project, the default one, flagged with is_default 1.
    EXPECT_EQ(rows(*raw, "SELECT id, name, is_default FROM projects"),
              (std::vector<std::string>{"default|我的运营|1"}));
    // The seed rows come back whole, defaults included. In the length check below, '"douyin"' is 8
    // characters and '"xiaohongshu"' is 13, and ordering by id puts 'dy-1' before 'xhs-main', so
    // the answer is 8 then 13.
    EXPECT_EQ(rows(*raw, kAccountRows), kSeedAccounts);
    // The platform column holds JSON text, quotes included.
    EXPECT_EQ(
        rows(*raw,
             "SELECT length(platform) FROM accounts WHERE id IN ('dy-1', 'xhs-main') ORDER BY id"),
        (std::vector<std::string>{"8", "13"}));
    // datetime('now') writes 'YYYY-MM-DD HH:MM:SS', and the GLOB matches only that shape, so a
    // count of 4 means every seed row took the created_at default.
    EXPECT_EQ(rows(*raw,
                   "SELECT count(*) FROM accounts WHERE created_at GLOB "
                   "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"),
              (std::vector<std::string>{"4"}));
}

TEST(Schema, ReopeningKeepsEditsAndSeedsOnlyAnEmptyAccountsTable) {
    TempDir dir;
    // This store stays open while the later inits and the raw connection work on the same file.
    auto first = init_media_store(dir / "app.db");
    ASSERT_TRUE(first);
    // An edit made through the store; it must survive every reopening below.
    ASSERT_TRUE(first->update_account_mode("xhs-main", "每篇确认"));
    auto raw = open_raw(dir / "app.db");
    // Removing one seed row leaves the table non-empty, which is what keeps the later starts from
    // seeding again.
    exec(*raw, "DELETE FROM accounts WHERE id = 'dy-2'");

    // Two more starts: neither may bring back dy-2, undo the mode change or add a second default
    // project.
    ASSERT_TRUE(init_media_store(dir / "app.db"));
    ASSERT_TRUE(init_media_store(dir / "app.db"));
    // Expected rows: the seed list with xhs-main's mode replaced and dy-2, the last row, dropped.
    auto kept = kSeedAccounts;
    kept[0] =
        "xhs-main|\"xiaohongshu\"|松坡咖啡｜官方号|门店日常与新品|独立环境 1|每篇确认|待登录|—|—|—";
    kept.pop_back();
    EXPECT_EQ(rows(*raw, kAccountRows), kept);
    EXPECT_EQ(rows(*raw, "SELECT id, name, is_default FROM projects"),
              (std::vector<std::string>{"default|我的运营|1"}));

    // Only an accounts table with no rows at all is seeded again, and then with all four rows in
    // their original order.
    exec(*raw, "DELETE FROM accounts");
    ASSERT_TRUE(init_media_store(dir / "app.db"));
    EXPECT_EQ(rows(*raw, kAccountRows), kSeedAccounts);
}

// A first start that ends at any seed insert (here the insert fails) leaves no
// account, so the next start seeds all four rather than keeping a part.
TEST(Schema, SeedAccountsGoInAllTogetherOrNotAtAll) {
    // Each seed id takes a turn as the one whose insert fails, covering a failure at the first,
    // the middle and the last insert. For 'dy-2', three inserts have already run when the trigger
    // aborts, and none of them may be left behind.
    for (const char* failing : {"xhs-main", "xhs-staff", "dy-1", "dy-2"}) {
        SCOPED_TRACE(failing);
        TempDir dir;
        ASSERT_TRUE(init_media_store(dir / "app.db"));
        auto raw = open_raw(dir / "app.db");
        // Empties accounts so the next start seeds.
        exec(*raw, "DELETE FROM accounts");
        // The trigger aborts only the insert of the chosen id, and its message surfaces in the
        // error text.
        exec(*raw,
             std::string("CREATE TRIGGER cut_short BEFORE INSERT ON accounts WHEN NEW.id = '") +
                 failing + "' BEGIN SELECT RAISE(ABORT, 'start cut short'); END");

        auto cut_short = init_media_store(dir / "app.db");
        ASSERT_FALSE(cut_short);
        // The store's prefix followed by the database's own message, the trigger's text included.
        EXPECT_EQ(cut_short.error().display(),
                  "媒体事实表读写失败：error returned from database: (code: 1811) start cut short");
        // No account at all, not even those inserted before the failing one.
        EXPECT_EQ(rows(*raw, kAccountRows), std::vector<std::string>{});

        // With the trigger gone, the next start finds the table empty and seeds all four accounts.
        exec(*raw, "DROP TRIGGER cut_short");
        ASSERT_TRUE(init_media_store(dir / "app.db"));
        EXPECT_EQ(rows(*raw, kAccountRows), kSeedAccounts);
    }
}

TEST(Schema, AProjectAlreadyNamedLikeTheDefaultBlocksTheDefaultRow) {
    TempDir dir;
    {
        auto raw = open_raw(dir / "app.db");
        // Creates projects by hand with the same declaration the fresh file gets, holding a
        // project already named like the default one; init then works with this existing table.
        exec(*raw,
             "CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
             "is_default INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT "
             "(datetime('now')));"
             "INSERT INTO projects (id, name) VALUES ('shop', '我的运营')");
    }
    auto store = init_media_store(dir / "app.db");
    ASSERT_TRUE(store);
    auto raw = open_raw(dir / "app.db");
    // The UNIQUE name keeps the default row out without failing init: the hand-made row stays the
    // only one, and it is still not the default.
    EXPECT_EQ(rows(*raw, "SELECT id, name, is_default FROM projects"),
              (std::vector<std::string>{"shop|我的运营|0"}));

    // Without a default project the snapshot has nothing to name the workbench by.
    auto snapshot = store->load_workbench_snapshot();
    // load_workbench_snapshot needs the is_default row; with none, its query finds no row and
    // fails with the database layer's text.
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(
        snapshot.error().display(),
        "媒体事实表读写失败：no rows returned by a query that expected to return at least one row");
}

TEST(Schema, UnopenableFilesFailWithTheDatabaseText) {
    TempDir dir;
    // init_media_store creates the file but not a missing parent folder.
    auto missing_folder = init_media_store(dir / "not-yet" / "app.db");
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error().display(),
              "媒体事实表读写失败：error returned from database: (code: 14) unable to open "
              "database file");
    // A failed open leaves no folder behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "not-yet"));

    // Once the folder exists, the same path opens and the file is created.
    std::filesystem::create_directory(dir / "not-yet");
    EXPECT_TRUE(init_media_store(dir / "not-yet" / "app.db"));
    EXPECT_TRUE(std::filesystem::exists(dir / "not-yet" / "app.db"));

    // 4096 bytes of 'x': a file that exists but has no SQLite header, so opening fails on its
    // content rather than on its path.
    std::ofstream(dir / "notes.db") << std::string(4096, 'x');
    auto not_a_database = init_media_store(dir / "notes.db");
    ASSERT_FALSE(not_a_database);
    EXPECT_EQ(
        not_a_database.error().display(),
        "媒体事实表读写失败：error returned from database: (code: 26) file is not a database");
}
