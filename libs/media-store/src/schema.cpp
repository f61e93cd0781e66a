#include <array>
#include <string_view>

#include "database_error.hpp"
#include "veltrim/media-store/media_store.hpp"
#include "veltrim/sqlite-pool/fetch.hpp"

namespace veltrim::media_store {

using detail::database_error;
using sqlite_pool::Connection;
using sqlite_pool::fetch_count;
using sqlite_pool::SqlResult;
using sqlite_pool::Transaction;

namespace {

// In creation order: each table before the index on it. There are no schema
// versions; an existing file keeps whatever it has, and IF NOT EXISTS makes every
// statement a no-op on a file that already has the object.
constexpr std::array<std::string_view, 21> kSchema = {
    "CREATE TABLE IF NOT EXISTS projects (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
    "is_default INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT (datetime('now')))",

    "CREATE TABLE IF NOT EXISTS accounts (id TEXT PRIMARY KEY, platform TEXT NOT NULL, "
    "name TEXT NOT NULL, note TEXT NOT NULL, profile_ref TEXT NOT NULL, mode TEXT NOT NULL, "
    "status TEXT NOT NULL DEFAULT '待登录', fans TEXT NOT NULL DEFAULT '—', "
    "views TEXT NOT NULL DEFAULT '—', interactions TEXT NOT NULL DEFAULT '—', "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')), UNIQUE(profile_ref))",

    "CREATE TABLE IF NOT EXISTS contents (id TEXT PRIMARY KEY, "
    "account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, title TEXT NOT NULL, "
    "body TEXT NOT NULL DEFAULT '', script TEXT NOT NULL DEFAULT '', format TEXT NOT NULL, "
    "status TEXT NOT NULL, scheduled_time TEXT NOT NULL DEFAULT '', "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "updated_at TEXT NOT NULL DEFAULT (datetime('now')))",

    "CREATE INDEX IF NOT EXISTS idx_contents_account ON contents(account_id)",

    "CREATE TABLE IF NOT EXISTS content_assets ("
    "content_id TEXT NOT NULL REFERENCES contents(id) ON DELETE CASCADE, asset_id TEXT NOT NULL, "
    "kind TEXT NOT NULL, position INTEGER NOT NULL, PRIMARY KEY(content_id, asset_id))",

    "CREATE TABLE IF NOT EXISTS tasks (id TEXT PRIMARY KEY, "
    "content_id TEXT NOT NULL REFERENCES contents(id) ON DELETE CASCADE, title TEXT NOT NULL, "
    "detail TEXT NOT NULL, status TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT "
    "(datetime('now')))",

    "CREATE INDEX IF NOT EXISTS idx_tasks_content ON tasks(content_id)",

    "CREATE TABLE IF NOT EXISTS executions (id TEXT PRIMARY KEY, "
    "content_id TEXT NOT NULL REFERENCES contents(id) ON DELETE CASCADE, account_id TEXT NOT NULL, "
    "action TEXT NOT NULL, version_digest TEXT NOT NULL, run_id TEXT, intent_id TEXT, "
    "approval_id TEXT, status TEXT NOT NULL, steps TEXT NOT NULL DEFAULT '[]', error TEXT, "
    "takeover_by TEXT, created_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "updated_at TEXT NOT NULL DEFAULT (datetime('now')))",

    "CREATE INDEX IF NOT EXISTS idx_executions_content ON executions(content_id)",

    "CREATE INDEX IF NOT EXISTS idx_executions_run ON executions(run_id)",

    "CREATE TABLE IF NOT EXISTS receipts (id TEXT PRIMARY KEY, "
    "execution_id TEXT NOT NULL REFERENCES executions(id) ON DELETE CASCADE, work_id TEXT, "
    "work_url TEXT NOT NULL DEFAULT '', status TEXT NOT NULL, evidence TEXT NOT NULL DEFAULT '', "
    "observed_at TEXT NOT NULL DEFAULT (datetime('now')))",

    "CREATE INDEX IF NOT EXISTS idx_receipts_execution ON receipts(execution_id)",

    "CREATE TABLE IF NOT EXISTS plans (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, "
    "frequency TEXT NOT NULL, executed_count INTEGER NOT NULL DEFAULT 0, "
    "quantity_limit INTEGER NOT NULL, content_scope TEXT NOT NULL DEFAULT '[]', "
    "scheduled_at TEXT NOT NULL DEFAULT '', status TEXT NOT NULL, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "updated_at TEXT NOT NULL DEFAULT (datetime('now')))",

    "CREATE INDEX IF NOT EXISTS idx_plans_account ON plans(account_id)",

    // When the platform was about to take an execution's work: written together with
    // the execution's move to "submitted_unverified" right before the submit. A table
    // of its own, so that files of earlier versions keep their tables as they are and
    // simply gain it.
    "CREATE TABLE IF NOT EXISTS execution_submissions ("
    "execution_id TEXT PRIMARY KEY REFERENCES executions(id) ON DELETE CASCADE, "
    "submitted_at TEXT NOT NULL)",

    // A platform work belongs to one publication: the key lets SQLite itself refuse a
    // second execution's claim on a work of the account. Written in the same commit as
    // the receipt that names the work; a table of its own, like the one above.
    "CREATE TABLE IF NOT EXISTS work_claims (account_id TEXT NOT NULL, work_id TEXT NOT NULL, "
    "execution_id TEXT NOT NULL REFERENCES executions(id) ON DELETE CASCADE, "
    "claimed_at TEXT NOT NULL DEFAULT (datetime('now')), PRIMARY KEY(account_id, work_id))",

    // Receipts written before the table existed claim their works too, the earliest
    // receipt of a work first. Every later receipt claims in its own commit, so at
    // later starts this finds nothing new.
    "INSERT OR IGNORE INTO work_claims (account_id, work_id, execution_id, claimed_at) "
    "SELECT e.account_id, r.work_id, r.execution_id, r.observed_at FROM receipts r "
    "JOIN executions e ON e.id = r.execution_id WHERE r.work_id IS NOT NULL AND r.work_id <> '' "
    "ORDER BY r.observed_at, r.rowid",

    // Is a listed work another's? Asked per card, so a receipt is found by its work.
    "CREATE INDEX IF NOT EXISTS idx_receipts_work ON receipts(work_id)",

    // The title each execution publishes, frozen with its call at the request (a
    // content renamed since keeps its publications under their own titles), beside
    // the execution for the read-backs' look-ups: title_key is the title's words (no
    // zero-width spaces, white space collapsed, as the works lists compare titles), and
    // holds_work whether a receipt of it names a work. Written with the execution, and
    // for the executions of earlier versions at the publish flow's start. A table of
    // its own, like the two above.
    "CREATE TABLE IF NOT EXISTS execution_titles ("
    "execution_id TEXT PRIMARY KEY REFERENCES executions(id) ON DELETE CASCADE, "
    "account_id TEXT NOT NULL, title TEXT NOT NULL, title_key TEXT NOT NULL, "
    "holds_work INTEGER NOT NULL DEFAULT 0)",

    // Every title of an account, newest execution last within a title.
    "CREATE INDEX IF NOT EXISTS idx_execution_titles_key "
    "ON execution_titles(account_id, title_key, title)",

    // Only the executions still without their work: a read-back of a title never
    // walks the publications that hold theirs.
    "CREATE INDEX IF NOT EXISTS idx_execution_titles_open "
    "ON execution_titles(account_id, title_key) WHERE holds_work = 0",
};

constexpr std::string_view kInsertDefaultProject =
    "INSERT OR IGNORE INTO projects (id, name, is_default) VALUES ('default', '我的运营', 1)";
constexpr std::string_view kCountAccounts = "SELECT COUNT(*) FROM accounts";
constexpr std::string_view kInsertSeedAccount =
    "INSERT OR REPLACE INTO accounts (id, platform, name, note, profile_ref, mode, status) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

struct SeedAccount {
    std::string_view id;
    Platform platform;
    std::string_view name;
    std::string_view note;
    std::string_view profile_ref;
    std::string_view mode;
};

constexpr std::array<SeedAccount, 4> kSeedAccounts = {{
    {"xhs-main", Platform::Xiaohongshu, "松坡咖啡｜官方号", "门店日常与新品", "独立环境 1",
     "连续运营"},
    {"xhs-staff", Platform::Xiaohongshu, "咖啡师小棠", "咖啡师日常", "独立环境 2", "单次发布"},
    {"dy-1", Platform::Douyin, "松坡咖啡（西湖店）", "门店短视频", "独立环境 3", "连续运营"},
    {"dy-2", Platform::Douyin, "松坡咖啡 · 滨江店", "分店账号", "独立环境 4", "只做内容"},
}};

// The seed accounts go in all together or not at all, in one transaction with the
// check that the file has no account: a start cut short part-way leaves none, and
// the next start seeds all four. IMMEDIATE takes the write lock before the count, so
// the other pool's open can never seed beside it.
SqlResult<void> seed_accounts(Connection& connection) {
    auto transaction = Transaction::begin(connection, Transaction::Mode::Immediate);
    if (!transaction) return std::unexpected(transaction.error());
    auto accounts = fetch_count(connection, kCountAccounts, {});
    if (!accounts) return std::unexpected(accounts.error());
    if (*accounts > 0) return {};
    for (const SeedAccount& seed : kSeedAccounts) {
        const std::string platform = platform_json_text(seed.platform);
        auto done = connection.execute(kInsertSeedAccount, {seed.id, platform, seed.name, seed.note,
                                                            seed.profile_ref, seed.mode, "待登录"});
        if (!done) return std::unexpected(done.error());
    }
    return transaction->commit();
}

// Each schema statement stands alone, outside any transaction: every one is a
// no-op on a file that already has its object, so a start cut short part-way is
// completed by the next.
SqlResult<void> apply_schema_and_seed(Connection& connection) {
    for (std::string_view statement : kSchema) {
        if (auto done = connection.execute(statement); !done) return std::unexpected(done.error());
    }
    if (auto done = connection.execute(kInsertDefaultProject); !done)
        return std::unexpected(done.error());
    return seed_accounts(connection);
}

}  // namespace

std::expected<MediaStore, StoreError> init_media_store(const std::filesystem::path& path) {
    sqlite_pool::PoolOptions options;
    options.path = path;
    auto pool = sqlite_pool::Pool::open(std::move(options));
    if (!pool) return database_error(pool.error());
    {
        auto connection = (*pool)->acquire();
        if (!connection) return database_error(connection.error());
        if (auto done = apply_schema_and_seed(**connection); !done)
            return database_error(done.error());
    }
    return MediaStore(std::move(*pool));
}

}  // namespace veltrim::media_store
