#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "veltrim/agent-harness/error.hpp"
#include "veltrim/agent-harness/executor.hpp"
#include "veltrim/host/publish/keyed_locks.hpp"
#include "veltrim/host/publish/publisher.hpp"
#include "veltrim/media-store/media_store.hpp"

namespace veltrim::host {

// A business-store failure, or one of the pipeline's own rule texts.
struct StoreFailure {
    std::string text;
    bool operator==(const StoreFailure&) const = default;
};

// The error of every publish step; its display text is what the page shows.
struct PublishError {
    std::variant<agent_harness::HarnessError, StoreFailure> value;

    static PublishError harness(agent_harness::HarnessError error) { return {std::move(error)}; }
    static PublishError store(std::string text) { return {StoreFailure{std::move(text)}}; }

    // The run ledger's own text, or "业务存储失败：{}".
    std::string display() const;
    bool operator==(const PublishError&) const = default;
};

// What every publish step works through: the data folder, the flow's own pool on
// "app.db" and the executor holding the run ledger. Built once, shared by every
// step on any thread.
class PublishFlow {
  public:
    PublishFlow(std::filesystem::path data_dir, media_store::MediaStore store,
                std::shared_ptr<const agent_harness::ToolExecutor> executor);

    const std::filesystem::path& data_dir() const { return data_dir_; }
    const media_store::MediaStore& store() const { return store_; }
    const agent_harness::ToolExecutor& executor() const { return *executor_; }
    const agent_harness::HarnessStore& ledger() const { return executor_->store(); }

    // One browser profile must never be driven by two flows at once: publications
    // and read-backs of an account take its key here, always as the innermost lock.
    KeyedLocks& account_locks() const { return account_locks_; }
    // Requests of one content, so that two of them cannot both miss the re-use.
    KeyedLocks& content_locks() const { return content_locks_; }
    // Approvals of one execution, so that a double click publishes once.
    KeyedLocks& execution_locks() const { return execution_locks_; }

  private:
    std::filesystem::path data_dir_;
    media_store::MediaStore store_;
    std::shared_ptr<const agent_harness::ToolExecutor> executor_;
    mutable KeyedLocks account_locks_;
    mutable KeyedLocks content_locks_;
    mutable KeyedLocks execution_locks_;
};

// The instant of a business row's time stamp, SQLite's datetime('now') in UTC
// ("2024-03-08 02:00:30"); nothing for any other text.
std::optional<std::chrono::sys_seconds> row_time(std::string_view text);

// What a read-back of the account for a publication of `title` (the title it
// published) weighs the listed works by: the account's other executions (all but
// `except_execution_id`) that reached the platform, hold no work yet and could own a
// card of the title, each with the title it published and the moment its submission
// was recorded; and, asked of the store as the read-back lists them, whether a
// receipt of another execution holds a card's work and which other execution of the
// account published a card's title. What is read does not grow with the account's
// history. The moment of this publication's submission is left to the caller. Read
// and asked under the account's lock, so that no publication of the account changes
// them before the read-back is written; a look-up the store fails leaves the card to
// the owner.
std::expected<ReadBackGuard, media_store::StoreError> load_read_back_facts(
    const media_store::MediaStore& store, std::string_view account_id, std::string_view title,
    std::string_view except_execution_id);

// Gives every execution written by an earlier version of the program the title it
// published: the "title" its call holds in the run ledger, else its content's title
// as it stands. Run at the publish flow's start; costs one look at the newest
// execution once done.
std::expected<void, PublishError> record_missing_titles(const media_store::MediaStore& store,
                                                        const agent_harness::HarnessStore& ledger);

// Creates the data folder, opens "app.db" and "harness.db" in it and builds the
// executor with the content-publish tool publishing through `entries`. Blocking;
// run once at start-up. A failure answers the PublishError's display text.
std::expected<std::shared_ptr<const PublishFlow>, std::string> open_publish_flow(
    const std::filesystem::path& data_dir, PlatformEntries entries);

}  // namespace veltrim::host
