#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrim/media-domain/errors.hpp"
#include "veltrim/media-store/records.hpp"
#include "veltrim/sqlite-pool/pool.hpp"

namespace veltrim::media_store {

using media_domain::StoreError;

// The handle of one connection pool on "app.db". Cheap to copy and safe to use
// from several threads at once; the pool closes with the last copy. Every
// operation blocks its calling thread, so callers run it on a worker.
class MediaStore {
  public:
    explicit MediaStore(std::shared_ptr<sqlite_pool::Pool> pool) : pool_(std::move(pool)) {}

    const std::shared_ptr<sqlite_pool::Pool>& pool() const { return pool_; }

    std::expected<WorkbenchSnapshot, StoreError> load_workbench_snapshot() const;

    std::expected<Content, StoreError> get_content(std::string_view id) const;
    std::expected<Content, StoreError> upsert_content_with_assets(const ContentEdit& edit) const;

    std::expected<Task, StoreError> insert_task(const TaskCreate& task) const;
    std::expected<Account, StoreError> update_account_mode(std::string_view account_id,
                                                           std::string_view mode) const;

    // Writes the execution and the title it publishes in one commit.
    std::expected<Execution, StoreError> insert_execution(const NewExecution& execution) const;
    std::expected<Execution, StoreError> get_execution(std::string_view id) const;
    std::expected<std::vector<Execution>, StoreError> list_executions_for_content(
        std::string_view content_id) const;
    std::expected<std::vector<Execution>, StoreError> load_all_executions() const;
    std::expected<Execution, StoreError> update_execution(
        std::string_view id, std::string_view status, const std::vector<std::string>& steps,
        const std::optional<std::string>& error) const;
    // The same, but only while the execution is in one of `expected_statuses`:
    // answers the execution as stored afterwards, or nothing when it was left as it
    // was. For writes that follow a long wait, so that whatever happened to the
    // execution meanwhile (a take-over above all) stands.
    std::expected<std::optional<Execution>, StoreError> update_execution_if(
        std::string_view id, const std::vector<std::string>& expected_statuses,
        std::string_view status, const std::vector<std::string>& steps,
        const std::optional<std::string>& error) const;
    // Records, committed before it answers, that the platform is about to take the
    // execution's work: status "submitted_unverified", these steps, no error, and the
    // moment (see execution_submitted_at). Only while the execution waits in
    // "pending_approval" and nobody has taken it over; answers whether it was written.
    std::expected<bool, StoreError> mark_execution_submitted(
        std::string_view id, const std::vector<std::string>& steps) const;
    // When mark_execution_submitted moved the execution on, as SQLite's
    // datetime('now') wrote it (UTC, "YYYY-MM-DD HH:MM:SS"); nothing when it never did.
    std::expected<std::optional<std::string>, StoreError> execution_submitted_at(
        std::string_view execution_id) const;
    std::expected<Execution, StoreError> mark_execution_takeover(std::string_view id,
                                                                 std::string_view by) const;

    // A receipt alone, claiming nothing; the publish pipeline writes its receipts with
    // record_execution_outcome, so that a receipt's work is claimed with it.
    std::expected<Receipt, StoreError> record_receipt(const NewReceipt& receipt) const;
    // Writes a publication's end as one commit: the execution's update (only from one
    // of the expected statuses), its receipt and the claim of the receipt's work id
    // for the execution's account; all of it lands or none. A work another execution
    // of the account already claimed is never claimed again: then nothing is written
    // and the answer names that execution. Without the update (the execution moved on)
    // nothing is written either, unless the outcome asks for its receipt regardless.
    // An unknown execution is the not-found error.
    std::expected<OutcomeRecorded, StoreError> record_execution_outcome(
        const ExecutionOutcome& outcome) const;
    std::expected<std::vector<Receipt>, StoreError> list_receipts_for_execution(
        std::string_view execution_id) const;
    // Whether a receipt of an execution other than the one given (an empty id leaves
    // out none) names the work id. One indexed look-up.
    std::expected<bool, StoreError> work_claimed_elsewhere(
        std::string_view work_id, std::string_view except_execution_id) const;
    // The other executions of the account (all but the one given) that reached the
    // platform, hold no work and could own a card that `title` names under the
    // platforms' rules (equality, or titles as beginnings of the card's, compared by
    // their words: support::title_words): those whose published title has the words
    // of `title`, a beginning of them or words that begin with them. Newest first. A
    // superset for the caller to narrow; read through an index that leaves out every
    // execution holding its work, so its cost follows the publications still waiting
    // for theirs, not the account's history.
    std::expected<std::vector<AccountPublication>, StoreError> list_open_publications(
        std::string_view account_id, std::string_view title,
        std::string_view except_execution_id) const;
    // For each distinct title the account's other executions that reached the platform
    // published, holding their work or not, whose words (support::title_words) are one
    // of `keys`: the newest such execution. Newest first; a few index look-ups per key
    // and title.
    std::expected<std::vector<PublishedTitle>, StoreError> list_published_titles(
        std::string_view account_id, const std::vector<std::string>& keys,
        std::string_view except_execution_id) const;
    // The title the execution published; nothing when the store holds none for it.
    std::expected<std::optional<std::string>, StoreError> published_title(
        std::string_view execution_id) const;
    // The executions whose published title the store does not hold, oldest first. Once
    // every execution has its title this costs one look at the newest execution.
    std::expected<std::vector<UntitledExecution>, StoreError> list_untitled_executions() const;
    // Records the published titles of executions that have none yet, in one commit.
    std::expected<void, StoreError> record_published_titles(
        const std::vector<ExecutionTitle>& titles) const;

    std::expected<Plan, StoreError> insert_plan(const NewPlan& plan) const;
    std::expected<Plan, StoreError> get_plan(std::string_view id) const;
    std::expected<std::vector<Plan>, StoreError> load_all_plans() const;
    std::expected<Plan, StoreError> update_plan_status(std::string_view id,
                                                       std::string_view status) const;

  private:
    std::shared_ptr<sqlite_pool::Pool> pool_;
};

// Opens the pool on `path` (the file is created, its folder never), creates the
// missing tables and indexes, the default project and, in a file without any
// account, the four sample accounts. Existing rows are never changed.
std::expected<MediaStore, StoreError> init_media_store(const std::filesystem::path& path);

}  // namespace veltrim::media_store
