#include "veltrim/media-store/media_store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "database_error.hpp"
#include "veltrim/media-store/rows.hpp"
#include "veltrim/sqlite-pool/fetch.hpp"
#include "veltrim/sqlite-pool/row_reader.hpp"
#include "veltrim/support/ids.hpp"
#include "veltrim/support/text.hpp"
#include "veltrim/support/white_space.hpp"

namespace veltrim::media_store {

using detail::database_error;
using detail::from_sql;
using sqlite_pool::Connection;
using sqlite_pool::fetch_all;
using sqlite_pool::fetch_count;
using sqlite_pool::fetch_one;
using sqlite_pool::fetch_optional;
using sqlite_pool::SqlError;
using sqlite_pool::SqlResult;
using sqlite_pool::Statement;
using sqlite_pool::Transaction;

namespace {

constexpr std::string_view kSelectDefaultProject =
    "SELECT name FROM projects WHERE is_default = 1 LIMIT 1";
constexpr std::string_view kSelectAccounts =
    "SELECT id, platform, name, note, profile_ref, mode, status, fans, views, interactions "
    "FROM accounts ORDER BY rowid";
constexpr std::string_view kSelectContents =
    "SELECT id, account_id, title, body, script, format, status, scheduled_time "
    "FROM contents ORDER BY updated_at DESC";
constexpr std::string_view kSelectTasks =
    "SELECT id, content_id, title, detail, status, created_at FROM tasks ORDER BY created_at DESC";
// Every content's assets at once, in the table's own order: read straight through,
// without an index or a sort, which is what makes one statement pay (see fill_assets
// for the order).
constexpr std::string_view kSelectAllContentAssets =
    "SELECT content_id, asset_id, kind, position FROM content_assets";

constexpr std::string_view kSelectContentById =
    "SELECT id, account_id, title, body, script, format, status, scheduled_time FROM contents "
    "WHERE id = ?";
constexpr std::string_view kSelectContentAssets =
    "SELECT asset_id, kind FROM content_assets WHERE content_id = ? ORDER BY position ASC";
constexpr std::string_view kUpsertContent =
    "INSERT INTO contents (id, account_id, title, body, script, format, status, scheduled_time) "
    "VALUES (?, ?, ?, ?, ?, ?, '草稿', ?) ON CONFLICT(id) DO UPDATE SET "
    "account_id=excluded.account_id, title=excluded.title, body=excluded.body, "
    "script=excluded.script, format=excluded.format, scheduled_time=excluded.scheduled_time, "
    "updated_at=datetime('now')";
constexpr std::string_view kDeleteContentAssets = "DELETE FROM content_assets WHERE content_id = ?";
constexpr std::string_view kInsertContentAsset =
    "INSERT INTO content_assets (content_id, asset_id, kind, position) VALUES (?, ?, ?, ?)";
constexpr std::string_view kCountContentsById = "SELECT COUNT(*) FROM contents WHERE id = ?";

constexpr std::string_view kInsertTask =
    "INSERT INTO tasks (id, content_id, title, detail, status) VALUES (?, ?, ?, ?, ?)";
constexpr std::string_view kSelectTaskById =
    "SELECT id, content_id, title, detail, status, created_at FROM tasks WHERE id = ?";

constexpr std::string_view kCountAccountsById = "SELECT COUNT(*) FROM accounts WHERE id = ?";
constexpr std::string_view kUpdateAccountMode = "UPDATE accounts SET mode = ? WHERE id = ?";
constexpr std::string_view kSelectAccountById =
    "SELECT id, platform, name, note, profile_ref, mode, status, fans, views, interactions "
    "FROM accounts WHERE id = ?";

constexpr std::string_view kSelectExecutionById =
    "SELECT id, content_id, account_id, action, version_digest, run_id, intent_id, approval_id, "
    "status, steps, error, takeover_by, created_at, updated_at FROM executions WHERE id = ?";
constexpr std::string_view kSelectExecutionsForContent =
    "SELECT id, content_id, account_id, action, version_digest, run_id, intent_id, approval_id, "
    "status, steps, error, takeover_by, created_at, updated_at FROM executions "
    "WHERE content_id = ? ORDER BY created_at DESC";
constexpr std::string_view kSelectAllExecutions =
    "SELECT id, content_id, account_id, action, version_digest, run_id, intent_id, approval_id, "
    "status, steps, error, takeover_by, created_at, updated_at FROM executions ORDER BY updated_at "
    "DESC";
constexpr std::string_view kInsertExecution =
    "INSERT INTO executions (id, content_id, account_id, action, version_digest, run_id, "
    "intent_id, "
    "approval_id, status, steps) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kUpdateExecution =
    "UPDATE executions SET status = ?, steps = ?, error = ?, updated_at = datetime('now') WHERE id "
    "= ?";
// Only from one of the expected statuses, given as a JSON array of texts.
constexpr std::string_view kUpdateExecutionIf =
    "UPDATE executions SET status = ?, steps = ?, error = ?, updated_at = datetime('now') "
    "WHERE id = ? AND status IN (SELECT value FROM json_each(?))";
constexpr std::string_view kMarkExecutionSubmitted =
    "UPDATE executions SET status = 'submitted_unverified', steps = ?, error = NULL, "
    "updated_at = datetime('now') WHERE id = ? AND status = 'pending_approval' AND takeover_by IS "
    "NULL";
constexpr std::string_view kRecordSubmission =
    "INSERT OR REPLACE INTO execution_submissions (execution_id, submitted_at) VALUES (?, "
    "datetime('now'))";
constexpr std::string_view kSelectSubmission =
    "SELECT submitted_at FROM execution_submissions WHERE execution_id = ?";
constexpr std::string_view kMarkExecutionTakeover =
    "UPDATE executions SET status = 'takeover', takeover_by = ?, updated_at = datetime('now') "
    "WHERE id = ?";

constexpr std::string_view kCountExecutionsById = "SELECT COUNT(*) FROM executions WHERE id = ?";
constexpr std::string_view kInsertReceipt =
    "INSERT INTO receipts (id, execution_id, work_id, work_url, status, evidence) VALUES (?, ?, ?, "
    "?, ?, ?)";
constexpr std::string_view kSelectReceiptById =
    "SELECT id, execution_id, work_id, work_url, status, evidence, observed_at FROM receipts WHERE "
    "id = ?";
constexpr std::string_view kSelectReceiptsForExecution =
    "SELECT id, execution_id, work_id, work_url, status, evidence, observed_at FROM receipts "
    "WHERE execution_id = ? ORDER BY observed_at DESC";
constexpr std::string_view kSelectExecutionAccount =
    "SELECT account_id FROM executions WHERE id = ?";
constexpr std::string_view kInsertWorkClaim =
    "INSERT INTO work_claims (account_id, work_id, execution_id) VALUES (?, ?, ?) "
    "ON CONFLICT(account_id, work_id) DO NOTHING";
constexpr std::string_view kSelectWorkClaim =
    "SELECT execution_id FROM work_claims WHERE account_id = ? AND work_id = ?";
constexpr std::string_view kSelectContentTitle = "SELECT title FROM contents WHERE id = ?";
constexpr std::string_view kInsertExecutionTitle =
    "INSERT INTO execution_titles (execution_id, account_id, title, title_key) VALUES (?, ?, ?, ?)";
constexpr std::string_view kMarkTitleHoldsWork =
    "UPDATE execution_titles SET holds_work = 1 WHERE execution_id = ? AND holds_work = 0";
constexpr std::string_view kSelectWorkClaimedElsewhere =
    "SELECT EXISTS (SELECT 1 FROM receipts WHERE work_id = ?1 AND ?1 <> '' AND execution_id <> ?2) "
    "AS claimed";
// Steps that cannot be read as a list count as reaching the platform: a work of such
// an execution may be listed as well.
const std::string kReachedPlatform =
    "CASE WHEN json_valid(e.steps) THEN EXISTS (SELECT 1 FROM json_each(e.steps) WHERE "
    "json_each.value = 'submitted') ELSE 1 END";
// The open executions of the account (?1) whose title's words are one of the keys (?2,
// a JSON array) or lie strictly between ?3 and ?4, that is begin with ?3. Both parts
// read only the index of open executions; the receipts are asked again all the same,
// in case an earlier version of the program wrote one.
std::string open_publications_sql(std::string_view upper_bound) {
    return "SELECT t.execution_id AS execution_id, t.title AS title, s.submitted_at AS "
           "submitted_at FROM (SELECT execution_id, title FROM execution_titles WHERE "
           "account_id = ?1 AND holds_work = 0 AND title_key IN (SELECT value FROM json_each(?2)) "
           "UNION ALL SELECT execution_id, title FROM execution_titles WHERE account_id = ?1 AND "
           "holds_work = 0 AND title_key > ?3 AND " +
           std::string(upper_bound) +
           ") t JOIN executions e ON e.id = t.execution_id LEFT JOIN execution_submissions s ON "
           "s.execution_id = t.execution_id WHERE t.execution_id <> ?5 AND " +
           kReachedPlatform +
           " AND NOT EXISTS (SELECT 1 FROM receipts r WHERE r.execution_id = t.execution_id AND "
           "r.work_id IS NOT NULL AND r.work_id <> '') ORDER BY e.created_at DESC, e.rowid DESC";
}
const std::string kSelectOpenPublications = open_publications_sql("title_key < ?4");
// For a title no text bounds from above the titles beginning with it (bytes 0xFF only,
// which no UTF-8 text holds).
const std::string kSelectOpenPublicationsUnbounded = open_publications_sql("?4 IS NULL");
// The distinct titles under each key (?2, a JSON array), each found by one index seek
// from the one before, and for each the newest execution that reached the platform.
const std::string kNewestOfTitle =
    "FROM execution_titles t JOIN executions e ON e.id = t.execution_id WHERE t.account_id = ?1 "
    "AND t.title_key = titles.title_key AND t.title = titles.title AND t.execution_id <> ?3 AND " +
    kReachedPlatform + " ORDER BY t.rowid DESC LIMIT 1";
const std::string kSelectPublishedTitles =
    "WITH RECURSIVE titles(title_key, title) AS (SELECT k.value, (SELECT MIN(t.title) FROM "
    "execution_titles t WHERE t.account_id = ?1 AND t.title_key = k.value) FROM json_each(?2) k "
    "UNION ALL SELECT titles.title_key, (SELECT MIN(t.title) FROM execution_titles t WHERE "
    "t.account_id = ?1 AND t.title_key = titles.title_key AND t.title > titles.title) FROM titles "
    "WHERE titles.title IS NOT NULL), newest(title, execution_id, seq) AS (SELECT titles.title, "
    "(SELECT t.execution_id " +
    kNewestOfTitle + "), (SELECT t.rowid " + kNewestOfTitle +
    ") FROM titles WHERE titles.title IS NOT NULL) SELECT title, execution_id FROM newest WHERE "
    "execution_id IS NOT NULL ORDER BY seq DESC";
constexpr std::string_view kSelectPublishedTitle =
    "SELECT title FROM execution_titles WHERE execution_id = ?";
// Executions are only ever added, each with the next rowid, and each written since
// this table exists has its title from the start; so the newest execution having its
// title means every one has (a start of an earlier version's leaves its own without).
constexpr std::string_view kNewestExecutionTitled =
    "SELECT EXISTS (SELECT 1 FROM execution_titles WHERE execution_id = "
    "(SELECT id FROM executions ORDER BY rowid DESC LIMIT 1)) OR NOT EXISTS "
    "(SELECT 1 FROM executions) AS titled";
constexpr std::string_view kSelectUntitledExecutions =
    "SELECT e.id AS execution_id, e.intent_id AS intent_id, COALESCE(c.title, '') AS "
    "content_title FROM executions e LEFT JOIN contents c ON c.id = e.content_id WHERE NOT "
    "EXISTS (SELECT 1 FROM execution_titles t WHERE t.execution_id = e.id) ORDER BY e.rowid";
constexpr std::string_view kInsertUntitled =
    "INSERT OR IGNORE INTO execution_titles (execution_id, account_id, title, title_key, "
    "holds_work) SELECT e.id, e.account_id, ?2, ?3, EXISTS (SELECT 1 FROM receipts r WHERE "
    "r.execution_id = e.id AND r.work_id IS NOT NULL AND r.work_id <> '') FROM executions e "
    "WHERE e.id = ?1";

constexpr std::string_view kSelectPlanById =
    "SELECT id, account_id, frequency, executed_count, quantity_limit, content_scope, "
    "scheduled_at, "
    "status, created_at, updated_at FROM plans WHERE id = ?";
constexpr std::string_view kSelectAllPlans =
    "SELECT id, account_id, frequency, executed_count, quantity_limit, content_scope, "
    "scheduled_at, "
    "status, created_at, updated_at FROM plans ORDER BY updated_at DESC";
constexpr std::string_view kInsertPlan =
    "INSERT INTO plans (id, account_id, frequency, executed_count, quantity_limit, content_scope, "
    "scheduled_at, status) VALUES (?, ?, ?, 0, ?, ?, ?, 'active')";
constexpr std::string_view kUpdatePlanStatus =
    "UPDATE plans SET status = ?, updated_at = datetime('now') WHERE id = ?";

// A refusal names the record the caller asked for by the id it sent; a long id is
// described, never copied whole into the answer.
StoreError not_found(std::string_view id) {
    return StoreError::not_found(support::echoed(id));
}

StoreError plan_not_found(std::string_view id) {
    return StoreError::not_found("计划 " + support::echoed(id));
}

// Gives each content its assets, read with one statement for all of them in the
// table's own order. A save writes a content's rows one after another in position
// order, so that is how they come. A content whose rows come otherwise (out of
// order, two in one position, a position that is no integer: only an outside edit
// writes these) is read again with a statement of its own, which SQLite orders as
// it always did. Rows of a content that is not in the list (an outside edit again)
// are passed over, as no content's own statement reads them.
SqlResult<void> fill_assets(Connection& connection, std::vector<Content>& contents) {
    if (contents.empty()) return {};  // no statement where no content can have assets
    std::unordered_map<std::string_view, std::size_t> index_of;
    index_of.reserve(contents.size());
    for (std::size_t i = 0; i < contents.size(); ++i) index_of.emplace(contents[i].id, i);
    std::vector<std::int64_t> last_position(contents.size());
    std::vector<bool> on_its_own(contents.size(), false);

    {
        auto statement = sqlite_pool::prepare_bound(connection, kSelectAllContentAssets, {});
        if (!statement) return std::unexpected(statement.error());
        std::string group;  // the content id of the rows being read
        bool first_row = true;
        std::optional<std::size_t> index;  // of its content, when listed
        const auto end_group = [&] {
            // Kept as long as the answer is being written: no growth slack, as in fetch_all.
            if (index) contents[*index].assets.shrink_to_fit();
        };
        while (true) {
            auto row = statement->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            auto content_id = statement->text_view("content_id");
            if (!content_id) return std::unexpected(content_id.error());
            if (first_row || *content_id != group) {
                end_group();
                first_row = false;
                group.assign(*content_id);
                const auto listed = index_of.find(group);
                index = listed == index_of.end() ? std::nullopt : std::optional(listed->second);
            }
            if (!index || on_its_own[*index]) continue;
            std::vector<ContentAsset>& assets = contents[*index].assets;
            auto position = statement->int64("position");
            if (!position && position.error().kind != SqlError::Kind::ColumnDecode) {
                return std::unexpected(position.error());
            }
            if (!position || (!assets.empty() && *position <= last_position[*index])) {
                on_its_own[*index] = true;
                std::vector<ContentAsset>().swap(assets);
                continue;
            }
            auto asset = decode_content_asset_row(*statement);
            if (!asset) return std::unexpected(asset.error());
            assets.push_back(std::move(*asset));
            last_position[*index] = *position;
        }
        end_group();
    }

    for (std::size_t i = 0; i < contents.size(); ++i) {
        if (!on_its_own[i]) continue;
        auto assets =
            fetch_all(connection, kSelectContentAssets, {contents[i].id}, decode_content_asset_row);
        if (!assets) return std::unexpected(assets.error());
        contents[i].assets = std::move(*assets);
    }
    return {};
}

// The content row and its assets are read inside one read transaction, so a
// content is never seen with only part of a save's asset list.
std::expected<Content, StoreError> read_content(Connection& connection, std::string_view id) {
    auto transaction = Transaction::begin(connection, Transaction::Mode::Deferred);
    if (!transaction) return database_error(transaction.error());
    auto content = fetch_optional(connection, kSelectContentById, {id}, decode_content_row);
    if (!content) return database_error(content.error());
    if (!*content) return std::unexpected(not_found(id));
    auto assets = fetch_all(connection, kSelectContentAssets, {id}, decode_content_asset_row);
    if (!assets) return database_error(assets.error());
    if (auto done = transaction->commit(); !done) return database_error(done.error());
    (*content)->assets = std::move(*assets);
    return std::move(**content);
}

// The content row, the removal of its old asset links and the new links are one
// transaction: a failure part-way leaves the previous version whole, and no
// reader sees the links half replaced. IMMEDIATE takes the write lock up front,
// so the save waits for other writers at its start rather than failing at its end.
SqlResult<void> write_content(Connection& connection, std::string_view id,
                              const ContentEdit& edit) {
    auto transaction = Transaction::begin(connection, Transaction::Mode::Immediate);
    if (!transaction) return std::unexpected(transaction.error());
    // Never INSERT OR REPLACE here: replacing the row would cascade-delete the
    // content's tasks and executions.
    auto written =
        connection.execute(kUpsertContent, {id, edit.account_id, edit.title, edit.body, edit.script,
                                            edit.format, edit.scheduled_time});
    if (!written) return std::unexpected(written.error());
    if (auto deleted = connection.execute(kDeleteContentAssets, {id}); !deleted) {
        return std::unexpected(deleted.error());
    }
    std::int64_t position = 0;
    for (const ContentAsset& asset : edit.assets) {
        auto inserted =
            connection.execute(kInsertContentAsset, {id, asset.id, asset.kind, position++});
        if (!inserted) return std::unexpected(inserted.error());
    }
    return transaction->commit();
}

std::expected<Execution, StoreError> read_execution(Connection& connection, std::string_view id) {
    auto execution = fetch_optional(connection, kSelectExecutionById, {id}, decode_execution_row);
    if (!execution) return database_error(execution.error());
    if (!*execution) return std::unexpected(not_found(id));
    return std::move(**execution);
}

std::expected<Plan, StoreError> read_plan(Connection& connection, std::string_view id) {
    auto plan = fetch_optional(connection, kSelectPlanById, {id}, decode_plan_row);
    if (!plan) return database_error(plan.error());
    if (!*plan) return std::unexpected(plan_not_found(id));
    return std::move(**plan);
}

// The receipt and, when it names a work, its execution's mark of holding one; the
// caller makes them one commit.
SqlResult<void> insert_receipt(Connection& connection, std::string_view id,
                               const NewReceipt& receipt) {
    auto inserted =
        connection.execute(kInsertReceipt, {id, receipt.execution_id, receipt.work_id,
                                            receipt.work_url, receipt.status, receipt.evidence});
    if (!inserted) return std::unexpected(inserted.error());
    if (receipt.work_id && !receipt.work_id->empty()) {
        if (auto marked = connection.execute(kMarkTitleHoldsWork, {receipt.execution_id}); !marked)
            return std::unexpected(marked.error());
    }
    return {};
}

// Answers whether `sql` (a COUNT(*) by id) finds the row.
SqlResult<bool> exists(Connection& connection, std::string_view sql, std::string_view id) {
    auto count = fetch_count(connection, sql, {id});
    if (!count) return std::unexpected(count.error());
    return *count > 0;
}

}  // namespace

std::expected<WorkbenchSnapshot, StoreError> MediaStore::load_workbench_snapshot() const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    Connection& c = **connection;
    // One read transaction: the answer is one moment of the file, so a save that
    // commits meanwhile shows whole or not at all (never a content with another
    // version's assets or tasks), and the statements share one lock and one look
    // at the file instead of taking their own.
    auto transaction = Transaction::begin(c, Transaction::Mode::Deferred);
    if (!transaction) return database_error(transaction.error());

    WorkbenchSnapshot snapshot;
    auto project = fetch_one(c, kSelectDefaultProject, {},
                             [](const Statement& row) { return row.text("name"); });
    if (!project) return database_error(project.error());
    snapshot.project = std::move(*project);

    auto accounts = fetch_all(c, kSelectAccounts, {}, decode_account_row);
    if (!accounts) return database_error(accounts.error());
    snapshot.accounts = std::move(*accounts);

    auto contents = fetch_all(c, kSelectContents, {}, decode_content_row);
    if (!contents) return database_error(contents.error());
    snapshot.contents = std::move(*contents);
    if (auto filled = fill_assets(c, snapshot.contents); !filled)
        return database_error(filled.error());

    auto tasks = fetch_all(c, kSelectTasks, {}, decode_task_row);
    if (!tasks) return database_error(tasks.error());
    snapshot.tasks = std::move(*tasks);

    if (auto done = transaction->commit(); !done) return database_error(done.error());
    return snapshot;
}

std::expected<Content, StoreError> MediaStore::get_content(std::string_view id) const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    return read_content(**connection, id);
}

std::expected<Content, StoreError> MediaStore::upsert_content_with_assets(
    const ContentEdit& edit) const {
    if (auto valid = media_domain::validate_content_assets(edit.assets); !valid) {
        return std::unexpected(StoreError::from_domain(valid.error()));
    }
    const std::string id = edit.id ? *edit.id : "content-" + support::new_uuid();
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    if (auto written = write_content(**connection, id, edit); !written)
        return database_error(written.error());
    return read_content(**connection, id);
}

std::expected<Task, StoreError> MediaStore::insert_task(const TaskCreate& task) const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    Connection& c = **connection;
    auto found = exists(c, kCountContentsById, task.content_id);
    if (!found) return database_error(found.error());
    if (!*found) return std::unexpected(not_found(task.content_id));

    const std::string id = "task-" + support::new_uuid();
    auto inserted =
        c.execute(kInsertTask, {id, task.content_id, task.title, task.detail, task.status});
    if (!inserted) return database_error(inserted.error());
    return from_sql(fetch_one(c, kSelectTaskById, {id}, decode_task_row));
}

std::expected<Account, StoreError> MediaStore::update_account_mode(std::string_view account_id,
                                                                   std::string_view mode) const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    Connection& c = **connection;
    auto found = exists(c, kCountAccountsById, account_id);
    if (!found) return database_error(found.error());
    if (!*found) return std::unexpected(not_found(account_id));

    if (auto updated = c.execute(kUpdateAccountMode, {mode, account_id}); !updated) {
        return database_error(updated.error());
    }
    return from_sql(fetch_one(c, kSelectAccountById, {account_id}, decode_account_row));
}

std::expected<Execution, StoreError> MediaStore::insert_execution(
    const NewExecution& execution) const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    Connection& c = **connection;
    // The execution and its title are one commit: every execution has its title.
    auto transaction = Transaction::begin(c, Transaction::Mode::Immediate);
    if (!transaction) return database_error(transaction.error());
    auto found = exists(c, kCountContentsById, execution.content_id);
    if (!found) return database_error(found.error());
    if (!*found) return std::unexpected(not_found(execution.content_id));
    // A call frozen with its title publishes that; without one, the content's title as it
    // stands within this commit.
    std::string title;
    if (execution.title) {
        title = *execution.title;
    } else {
        auto content_title = fetch_one(c, kSelectContentTitle, {execution.content_id},
                                       [](const Statement& row) { return row.text("title"); });
        if (!content_title) return database_error(content_title.error());
        title = std::move(*content_title);
    }

    const std::string id = "exec-" + support::new_uuid();
    const std::string steps = encode_text_list(execution.steps);
    auto inserted = c.execute(
        kInsertExecution,
        {id, execution.content_id, execution.account_id, execution.action, execution.version_digest,
         execution.run_id, execution.intent_id, execution.approval_id, execution.status, steps});
    if (!inserted) return database_error(inserted.error());
    auto titled = c.execute(kInsertExecutionTitle,
                            {id, execution.account_id, title, support::title_words(title)});
    if (!titled) return database_error(titled.error());
    if (auto committed = transaction->commit(); !committed)
        return database_error(committed.error());
    return read_execution(c, id);
}

std::expected<Execution, StoreError> MediaStore::get_execution(std::string_view id) const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    return read_execution(**connection, id);
}

std::expected<std::vector<Execution>, StoreError> MediaStore::list_executions_for_content(
    std::string_view content_id) const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    return from_sql(
        fetch_all(**connection, kSelectExecutionsForContent, {content_id}, decode_execution_row));
}

std::expected<std::vector<Execution>, StoreError> MediaStore::load_all_executions() const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    return from_sql(fetch_all(**connection, kSelectAllExecutions, {}, decode_execution_row));
}

std::expected<Execution, StoreError> MediaStore::update_execution(
    std::string_view id, std::string_view status, const std::vector<std::string>& steps,
    const std::optional<std::string>& error) const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    const std::string steps_text = encode_text_list(steps);
    if (auto updated = (*connection)->execute(kUpdateExecution, {status, steps_text, error, id});
        !updated) {
        return database_error(updated.error());
    }
    return read_execution(**connection, id);
}

std::expected<std::optional<Execution>, StoreError> MediaStore::update_execution_if(
    std::string_view id, const std::vector<std::string>& expected_statuses, std::string_view status,
    const std::vector<std::string>& steps, const std::optional<std::string>& error) const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    const std::string steps_text = encode_text_list(steps);
    const std::string expected_text = encode_text_list(expected_statuses);
    auto updated =
        (*connection)->execute(kUpdateExecutionIf, {status, steps_text, error, id, expected_text});
    if (!updated) return database_error(updated.error());
    if (*updated == 0) return std::optional<Execution>();
    auto stored = read_execution(**connection, id);
    if (!stored) return std::unexpected(stored.error());
    return std::optional<Execution>(std::move(*stored));
}

std::expected<bool, StoreError> MediaStore::mark_execution_submitted(
    std::string_view id, const std::vector<std::string>& steps) const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    Connection& c = **connection;
    // The move and its moment are one commit: after any end of the program both are
    // there or neither is. IMMEDIATE waits for other writers up front.
    auto transaction = Transaction::begin(c, Transaction::Mode::Immediate);
    if (!transaction) return database_error(transaction.error());
    auto marked = c.execute(kMarkExecutionSubmitted, {encode_text_list(steps), id});
    if (!marked) return database_error(marked.error());
    if (*marked == 0) return false;
    if (auto recorded = c.execute(kRecordSubmission, {id}); !recorded)
        return database_error(recorded.error());
    if (auto committed = transaction->commit(); !committed)
        return database_error(committed.error());
    return true;
}

std::expected<std::optional<std::string>, StoreError> MediaStore::execution_submitted_at(
    std::string_view execution_id) const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    return from_sql(fetch_optional(**connection, kSelectSubmission, {execution_id},
                                   [](const Statement& row) { return row.text("submitted_at"); }));
}

std::expected<Execution, StoreError> MediaStore::mark_execution_takeover(
    std::string_view id, std::string_view by) const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    if (auto updated = (*connection)->execute(kMarkExecutionTakeover, {by, id}); !updated) {
        return database_error(updated.error());
    }
    return read_execution(**connection, id);
}

std::expected<Receipt, StoreError> MediaStore::record_receipt(const NewReceipt& receipt) const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    Connection& c = **connection;
    auto transaction = Transaction::begin(c, Transaction::Mode::Immediate);
    if (!transaction) return database_error(transaction.error());
    auto found = exists(c, kCountExecutionsById, receipt.execution_id);
    if (!found) return database_error(found.error());
    if (!*found) return std::unexpected(not_found(receipt.execution_id));

    const std::string id = "receipt-" + support::new_uuid();
    if (auto inserted = insert_receipt(c, id, receipt); !inserted)
        return database_error(inserted.error());
    if (auto committed = transaction->commit(); !committed)
        return database_error(committed.error());
    return from_sql(fetch_one(c, kSelectReceiptById, {id}, decode_receipt_row));
}

std::expected<OutcomeRecorded, StoreError> MediaStore::record_execution_outcome(
    const ExecutionOutcome& outcome) const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    Connection& c = **connection;
    // The update, the receipt and the claim are one commit: a receipt that cannot be
    // written leaves no execution claiming a work that no receipt names, and a claim
    // that is refused leaves no receipt naming another's work. IMMEDIATE waits for
    // other writers up front.
    auto transaction = Transaction::begin(c, Transaction::Mode::Immediate);
    if (!transaction) return database_error(transaction.error());
    auto account = fetch_optional(c, kSelectExecutionAccount, {outcome.execution_id},
                                  [](const Statement& row) { return row.text("account_id"); });
    if (!account) return database_error(account.error());
    if (!*account) return std::unexpected(not_found(outcome.execution_id));

    OutcomeRecorded recorded;
    auto updated = c.execute(kUpdateExecutionIf,
                             {outcome.status, encode_text_list(outcome.steps), outcome.error,
                              outcome.execution_id, encode_text_list(outcome.expected_statuses)});
    if (!updated) return database_error(updated.error());
    recorded.execution_updated = *updated > 0;
    if (!outcome.receipt || (!recorded.execution_updated && !outcome.receipt_whatever_the_status)) {
        if (!recorded.execution_updated) return recorded;
        if (auto committed = transaction->commit(); !committed)
            return database_error(committed.error());
        return recorded;
    }

    const NewReceipt& receipt = *outcome.receipt;
    if (receipt.work_id && !receipt.work_id->empty()) {
        auto claimed =
            c.execute(kInsertWorkClaim, {**account, *receipt.work_id, outcome.execution_id});
        if (!claimed) return database_error(claimed.error());
        if (*claimed == 0) {
            auto holder = fetch_one(c, kSelectWorkClaim, {**account, *receipt.work_id},
                                    [](const Statement& row) { return row.text("execution_id"); });
            if (!holder) return database_error(holder.error());
            // The same execution claiming its own work again (a second receipt of it)
            // is no conflict.
            if (*holder != outcome.execution_id)
                return OutcomeRecorded{false, false, std::move(*holder)};
        }
    }
    const std::string id = "receipt-" + support::new_uuid();
    if (auto inserted = insert_receipt(c, id, receipt); !inserted)
        return database_error(inserted.error());
    if (auto committed = transaction->commit(); !committed)
        return database_error(committed.error());
    recorded.receipt_written = true;
    return recorded;
}

std::expected<std::vector<Receipt>, StoreError> MediaStore::list_receipts_for_execution(
    std::string_view execution_id) const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    return from_sql(
        fetch_all(**connection, kSelectReceiptsForExecution, {execution_id}, decode_receipt_row));
}

std::expected<bool, StoreError> MediaStore::work_claimed_elsewhere(
    std::string_view work_id, std::string_view except_execution_id) const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    return from_sql(fetch_one(**connection, kSelectWorkClaimedElsewhere,
                              {work_id, except_execution_id},
                              [](const Statement& row) -> SqlResult<bool> {
                                  auto claimed = row.int64("claimed");
                                  if (!claimed) return std::unexpected(claimed.error());
                                  return *claimed != 0;
                              }));
}

std::expected<std::vector<AccountPublication>, StoreError> MediaStore::list_open_publications(
    std::string_view account_id, std::string_view title,
    std::string_view except_execution_id) const {
    const std::string key = support::title_words(title);
    // Words that are the key or a beginning of it. An empty key stands for itself
    // alone: under both platforms' rules an empty title names no card but one without
    // a title, and is named by no other.
    const std::vector<std::string> keys = support::title_word_beginnings(key);
    // The titles that begin with the key lie below the key with its last byte raised
    // (a byte 0xFF carried over).
    std::optional<std::string> lower, upper;
    if (!key.empty()) {
        lower = key;
        upper = key;
        while (!upper->empty() && static_cast<unsigned char>(upper->back()) == 0xFF)
            upper->pop_back();
        if (upper->empty()) {
            upper.reset();
        } else {
            upper->back() = static_cast<char>(static_cast<unsigned char>(upper->back()) + 1);
        }
    }
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    return from_sql(fetch_all(
        **connection, lower && !upper ? kSelectOpenPublicationsUnbounded : kSelectOpenPublications,
        {account_id, encode_text_list(keys), lower, upper, except_execution_id},
        [](const Statement& row) {
            sqlite_pool::RowReader r(row);
            AccountPublication publication;
            publication.execution_id = r.text("execution_id");
            publication.title = r.text("title");
            publication.submitted_at = r.optional_text("submitted_at");
            return r.finish(std::move(publication));
        }));
}

std::expected<std::vector<PublishedTitle>, StoreError> MediaStore::list_published_titles(
    std::string_view account_id, const std::vector<std::string>& keys,
    std::string_view except_execution_id) const {
    if (keys.empty()) return std::vector<PublishedTitle>{};
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    return from_sql(fetch_all(**connection, kSelectPublishedTitles,
                              {account_id, encode_text_list(keys), except_execution_id},
                              [](const Statement& row) {
                                  sqlite_pool::RowReader r(row);
                                  PublishedTitle published;
                                  published.title = r.text("title");
                                  published.execution_id = r.text("execution_id");
                                  return r.finish(std::move(published));
                              }));
}

std::expected<std::optional<std::string>, StoreError> MediaStore::published_title(
    std::string_view execution_id) const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    return from_sql(fetch_optional(**connection, kSelectPublishedTitle, {execution_id},
                                   [](const Statement& row) { return row.text("title"); }));
}

std::expected<std::vector<UntitledExecution>, StoreError> MediaStore::list_untitled_executions()
    const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    Connection& c = **connection;
    auto titled = fetch_one(c, kNewestExecutionTitled, {},
                            [](const Statement& row) { return row.int64("titled"); });
    if (!titled) return database_error(titled.error());
    if (*titled != 0) return std::vector<UntitledExecution>{};
    return from_sql(fetch_all(c, kSelectUntitledExecutions, {}, [](const Statement& row) {
        sqlite_pool::RowReader r(row);
        UntitledExecution untitled;
        untitled.execution_id = r.text("execution_id");
        untitled.intent_id = r.optional_text("intent_id");
        untitled.content_title = r.text("content_title");
        return r.finish(std::move(untitled));
    }));
}

std::expected<void, StoreError> MediaStore::record_published_titles(
    const std::vector<ExecutionTitle>& titles) const {
    if (titles.empty()) return {};
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    Connection& c = **connection;
    // All at once or none: the next start looks only at the newest execution.
    auto transaction = Transaction::begin(c, Transaction::Mode::Immediate);
    if (!transaction) return database_error(transaction.error());
    for (const ExecutionTitle& titled : titles) {
        auto inserted = c.execute(kInsertUntitled, {titled.execution_id, titled.title,
                                                    support::title_words(titled.title)});
        if (!inserted) return database_error(inserted.error());
    }
    if (auto committed = transaction->commit(); !committed)
        return database_error(committed.error());
    return {};
}

std::expected<Plan, StoreError> MediaStore::insert_plan(const NewPlan& plan) const {
    // The limit is checked first: a plan breaking both rules reports the limit.
    if (plan.quantity_limit == 0)
        return std::unexpected(StoreError::invalid("连续运营计划的数量上限必须大于 0"));
    if (plan.content_scope.empty())
        return std::unexpected(StoreError::invalid("连续运营计划必须指定内容范围"));

    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    const std::string id = support::new_uuid();
    {
        // Gone before the row is read back: a scope of long texts is held once at a time.
        const std::string scope = encode_text_list(plan.content_scope);
        auto inserted = (*connection)
                            ->execute(kInsertPlan, {id, plan.account_id, plan.frequency,
                                                    plan.quantity_limit, scope, plan.scheduled_at});
        if (!inserted) return database_error(inserted.error());
    }
    return read_plan(**connection, id);
}

std::expected<Plan, StoreError> MediaStore::get_plan(std::string_view id) const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    return read_plan(**connection, id);
}

std::expected<std::vector<Plan>, StoreError> MediaStore::load_all_plans() const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    return from_sql(fetch_all(**connection, kSelectAllPlans, {}, decode_plan_row));
}

std::expected<Plan, StoreError> MediaStore::update_plan_status(std::string_view id,
                                                               std::string_view status) const {
    auto connection = pool_->acquire();
    if (!connection) return database_error(connection.error());
    if (auto updated = (*connection)->execute(kUpdatePlanStatus, {status, id}); !updated) {
        return database_error(updated.error());
    }
    return read_plan(**connection, id);
}

}  // namespace veltrim::media_store
