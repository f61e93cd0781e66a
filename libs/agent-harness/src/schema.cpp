// The run ledger file: its tables, the columns older files gain, and the pool.

#include <array>
#include <string>

#include "veltrim/agent-harness/store.hpp"
#include "veltrim/sqlite-pool/pool.hpp"

namespace veltrim::agent_harness {

namespace {

using sqlite_pool::SqlError;

// The UNIQUE idempotency_key is what lets a second concurrent insert for one key change no rows.
// Deleting a run cascades to its child runs through parent_run_id.
constexpr std::string_view create_runs = R"(CREATE TABLE IF NOT EXISTS runs (
    run_id TEXT PRIMARY KEY,
    idempotency_key TEXT NOT NULL UNIQUE,
    agent_id TEXT NOT NULL,
    parent_run_id TEXT REFERENCES runs(run_id) ON DELETE CASCADE,
    tool_policy TEXT,
    status TEXT NOT NULL,
    input TEXT NOT NULL,
    output TEXT,
    attempt INTEGER NOT NULL DEFAULT 1,
    rev INTEGER NOT NULL DEFAULT 1,
    schema_version INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))";

// Columns that older files' `runs` lacks, in the order they were introduced. The
// texts are fixed here, never taken from outside.
struct AddedColumn {
    std::string_view name;
    std::string_view type;
};
// Each entry is checked and added on its own, so a file missing only tool_policy gains just that
// column.
constexpr std::array<AddedColumn, 2> added_run_columns{{
    {"parent_run_id", "TEXT REFERENCES runs(run_id) ON DELETE CASCADE"},
    {"tool_policy", "TEXT"},
}};

// The index needs parent_run_id, so it comes after the migration.
constexpr std::string_view create_runs_parent_index =
    "CREATE INDEX IF NOT EXISTS idx_runs_parent ON runs(parent_run_id)";

// Tables that reference team_runs come after it. Notable keys: events get a growing seq,
// checkpoints one row per (run_id, step), artifacts no repeated (run_id, kind, digest), and
// team_messages no repeated seq within a team run.
constexpr std::array<std::string_view, 9> create_other_tables{
    R"(CREATE TABLE IF NOT EXISTS tool_intents (
    intent_id TEXT PRIMARY KEY,
    run_id TEXT NOT NULL REFERENCES runs(run_id) ON DELETE CASCADE,
    tool_name TEXT NOT NULL,
    args TEXT NOT NULL,
    digest TEXT NOT NULL,
    side_effect INTEGER NOT NULL,
    status TEXT NOT NULL,
    created_at TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS approvals (
    approval_id TEXT PRIMARY KEY,
    intent_id TEXT NOT NULL REFERENCES tool_intents(intent_id) ON DELETE CASCADE,
    status TEXT NOT NULL,
    digest TEXT NOT NULL,
    digest_version INTEGER NOT NULL,
    decided_by TEXT,
    reason TEXT,
    created_at TEXT NOT NULL,
    decided_at TEXT
))",
    R"(CREATE TABLE IF NOT EXISTS artifacts (
    artifact_id TEXT PRIMARY KEY,
    run_id TEXT NOT NULL REFERENCES runs(run_id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    uri TEXT NOT NULL,
    digest TEXT NOT NULL,
    size_bytes INTEGER,
    created_at TEXT NOT NULL,
    UNIQUE(run_id, kind, digest)
))",
    R"(CREATE TABLE IF NOT EXISTS events (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id TEXT NOT NULL REFERENCES runs(run_id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    payload TEXT NOT NULL,
    created_at TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS checkpoints (
    run_id TEXT NOT NULL REFERENCES runs(run_id) ON DELETE CASCADE,
    step INTEGER NOT NULL,
    cursor TEXT NOT NULL,
    progress TEXT NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (run_id, step)
))",
    R"(CREATE TABLE IF NOT EXISTS team_runs (
    team_run_id TEXT PRIMARY KEY,
    team_id TEXT NOT NULL,
    lead_run_id TEXT NOT NULL,
    status TEXT NOT NULL,
    spec TEXT NOT NULL,
    budget TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS team_tasks (
    task_id TEXT PRIMARY KEY,
    team_run_id TEXT NOT NULL REFERENCES team_runs(team_run_id) ON DELETE CASCADE,
    owner TEXT,
    dependencies TEXT NOT NULL,
    status TEXT NOT NULL,
    revision INTEGER NOT NULL,
    attempt INTEGER NOT NULL,
    result TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS team_messages (
    message_id TEXT PRIMARY KEY,
    team_run_id TEXT NOT NULL REFERENCES team_runs(team_run_id) ON DELETE CASCADE,
    from_agent TEXT NOT NULL,
    to_agent TEXT NOT NULL,
    payload_ref TEXT NOT NULL,
    reply_to TEXT,
    task_id TEXT,
    seq INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    UNIQUE(team_run_id, seq)
))",
    R"(CREATE TABLE IF NOT EXISTS team_syntheses (
    team_run_id TEXT PRIMARY KEY REFERENCES team_runs(team_run_id) ON DELETE CASCADE,
    evidence TEXT NOT NULL,
    decision TEXT NOT NULL,
    artifacts TEXT NOT NULL,
    disagreements TEXT NOT NULL,
    uncertainties TEXT NOT NULL,
    created_at TEXT NOT NULL
))",
};

// A publish request looks up and supersedes the approvals of its intent: without the
// index each request would read every approval the ledger ever issued.
constexpr std::string_view create_approvals_intent_index =
    "CREATE INDEX IF NOT EXISTS idx_approvals_intent ON approvals(intent_id)";

std::expected<bool, SqlError> runs_has_column(sqlite_pool::Pool& pool, std::string_view column) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(connection.error());
    auto probe = (*connection)->prepare("SELECT 1 FROM pragma_table_info('runs') WHERE name = ?");
    if (!probe) return std::unexpected(probe.error());
    if (auto bound = probe->bind({column}); !bound) return std::unexpected(bound.error());
    return probe->step();
}

// Every statement is safe to repeat, so a sequence that failed part-way is simply
// run again at the next start.
std::expected<void, SqlError> apply_schema(sqlite_pool::Pool& pool) {
    // runs must exist first: the column probes and the parent index read it.
    if (auto done = pool.execute(create_runs); !done) return std::unexpected(done.error());
    for (const AddedColumn& column : added_run_columns) {
        auto present = runs_has_column(pool, column.name);
        if (!present) return std::unexpected(present.error());
        // A column already present, from the CREATE or an earlier start, is skipped, because ADD
        // COLUMN on an existing name would fail.
        if (*present) continue;
        const std::string alter = "ALTER TABLE runs ADD COLUMN " + std::string(column.name) + " " +
                                  std::string(column.type);
        if (auto done = pool.execute(alter); !done) return std::unexpected(done.error());
    }
    if (auto done = pool.execute(create_runs_parent_index); !done)
        return std::unexpected(done.error());
    // Any failure stops the sequence; the remaining statements run at the next open.
    for (std::string_view statement : create_other_tables) {
        if (auto done = pool.execute(statement); !done) return std::unexpected(done.error());
    }
    if (auto done = pool.execute(create_approvals_intent_index); !done)
        return std::unexpected(done.error());
    return {};
}

}  // namespace

// Opens the pool on the file, then brings the schema up to date before any store exists, so every
// HarnessStore it answers sees all tables and columns. Failures come back as the access layer's
// SqlError, not as HarnessError.
std::expected<HarnessStore, SqlError> open_harness_store(const std::filesystem::path& path) {
    sqlite_pool::PoolOptions options;
    options.path = path;
    auto pool = sqlite_pool::Pool::open(std::move(options));
    if (!pool) return std::unexpected(pool.error());
    // The store is built only after the schema applies; a failed migration answers no store at
    // all.
    if (auto applied = apply_schema(**pool); !applied) return std::unexpected(applied.error());
    return HarnessStore(std::move(*pool));
}

}  // namespace veltrim::agent_harness
