#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrim/agent-harness/error.hpp"
#include "veltrim/sqlite-pool/error.hpp"

namespace veltrim::sqlite_pool {
class Pool;
}

namespace veltrim::agent_harness {

enum class RunStatus { Pending, Running, Suspended, Completed, Failed };

std::string_view run_status_word(RunStatus status);
// Exact, case-sensitive comparison with the five stored words.
std::optional<RunStatus> parse_run_status(std::string_view word);
bool is_terminal(RunStatus status);

enum class ApprovalStatus { Pending, Approved, Denied, Superseded, Expired };

std::string_view approval_status_word(ApprovalStatus status);
std::optional<ApprovalStatus> parse_approval_status(std::string_view word);

// A tool intent is "recorded" until its tool has run, then "executed".
enum class IntentStatus { Recorded, Executed };

std::string_view intent_status_word(IntentStatus status);
std::optional<IntentStatus> parse_intent_status(std::string_view word);

// An approval's state and its intent's, as the ledger holds them. A word that is
// none of the ledger's (only an outside edit of the file writes one) reads as none.
struct ApprovalState {
    std::optional<ApprovalStatus> approval;
    std::optional<IntentStatus> intent;
};

// A tool policy frozen into a run: the names of the tools it may call.
using ToolPolicy = std::vector<std::string>;

// One row of `runs`, as read.
struct Run {
    std::string run_id;
    std::string idempotency_key;
    std::string agent_id;
    std::optional<std::string> parent_run_id;
    std::optional<ToolPolicy> tool_policy;  // none: every tool allowed; empty: none allowed
    RunStatus status = RunStatus::Pending;
    nlohmann::json input;  // null when the stored text is not JSON
    std::uint32_t attempt = 1;
    std::int64_t rev = 1;
    std::string created_at;
    std::string updated_at;
};

// What create_run is asked to create.
struct NewRun {
    std::string idempotency_key;
    std::string agent_id;
    std::optional<std::string> parent_run_id;
    std::optional<ToolPolicy> tool_policy;
    nlohmann::json input;
};

// A run with no parent and no tool policy.
NewRun new_run_request(std::string idempotency_key, std::string agent_id, nlohmann::json input);

// Shared handle on the pool of the run ledger file. Copies share the one pool; the
// handle holds no other state, so it may be used from any thread.
class HarnessStore {
  public:
    explicit HarnessStore(std::shared_ptr<sqlite_pool::Pool> pool);

    const std::shared_ptr<sqlite_pool::Pool>& pool() const { return pool_; }

    std::expected<Run, HarnessError> get_run(const std::string& run_id) const;
    std::expected<std::optional<Run>, HarnessError> find_run_by_idempotency_key(
        const std::string& key) const;

    // The run for the key, created "pending" (with its "run.created" event) when
    // there is none yet.
    std::expected<Run, HarnessError> create_run(const NewRun& run) const;

    std::expected<void, HarnessError> append_event(const std::string& run_id, std::string_view kind,
                                                   const nlohmann::json& payload) const;

    // Moves a pending approval to "approved" or "denied". Exactly one caller can
    // win: the move is a single statement conditional on the approval still being
    // pending, so a double click cannot approve (and publish) twice.
    std::expected<void, HarnessError> decide_approval(
        const std::string& approval_id, bool approve, const std::string& decided_by,
        const std::optional<std::string>& reason) const;

    // The approval's and its intent's states as they stand now; NotFound for an
    // unknown approval.
    std::expected<ApprovalState, HarnessError> approval_state(const std::string& approval_id) const;

    // The arguments frozen with the intent; nothing for an unknown intent or stored
    // text that is not JSON.
    std::expected<std::optional<nlohmann::json>, HarnessError> intent_args(
        const std::string& intent_id) const;

  private:
    std::shared_ptr<sqlite_pool::Pool> pool_;
};

// Opens the pool on the run ledger file (created when missing, its folder must
// exist) and brings the schema up to date, including the columns older files lack.
// Failures are the database layer's; callers report them through storage_error.
std::expected<HarnessStore, sqlite_pool::SqlError> open_harness_store(
    const std::filesystem::path& path);

}  // namespace veltrim::agent_harness
