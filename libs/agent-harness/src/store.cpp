#include "veltrim/agent-harness/store.hpp"

#include <array>
#include <limits>
#include <utility>

#include "sql.hpp"
#include "veltrim/agent-harness/ids.hpp"
#include "veltrim/agent-harness/json_text.hpp"

namespace veltrim::agent_harness {

namespace {

constexpr std::array<std::pair<RunStatus, std::string_view>, 5> run_words{{
    {RunStatus::Pending, "pending"},
    {RunStatus::Running, "running"},
    {RunStatus::Suspended, "suspended"},
    {RunStatus::Completed, "completed"},
    {RunStatus::Failed, "failed"},
}};

constexpr std::array<std::pair<ApprovalStatus, std::string_view>, 5> approval_words{{
    {ApprovalStatus::Pending, "pending"},
    {ApprovalStatus::Approved, "approved"},
    {ApprovalStatus::Denied, "denied"},
    {ApprovalStatus::Superseded, "superseded"},
    {ApprovalStatus::Expired, "expired"},
}};

template <class Status, std::size_t N>
std::string_view word_of(const std::array<std::pair<Status, std::string_view>, N>& words, Status status) {
    for (const auto& [value, word] : words) {
        if (value == status) return word;
    }
    return {};
}

template <class Status, std::size_t N>
std::optional<Status> status_of(const std::array<std::pair<Status, std::string_view>, N>& words,
                                std::string_view word) {
    for (const auto& [value, known] : words) {
        if (known == word) return value;
    }
    return std::nullopt;
}

std::expected<ToolPolicy, std::string> read_tool_policy(std::string_view text) {
    auto parsed = read_json(text);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_array()) return std::unexpected(std::string("type must be array, but is ") + parsed->type_name());
    ToolPolicy policy;
    for (const auto& entry : *parsed) {
        if (!entry.is_string()) {
            return std::unexpected(std::string("type must be string, but is ") + entry.type_name());
        }
        policy.push_back(entry.get<std::string>());
    }
    return policy;
}

// Attempts outside the unsigned 32-bit range cannot be ours; they read as a first attempt.
std::uint32_t attempt_from(std::int64_t stored) {
    if (stored < 0 || stored > std::numeric_limits<std::uint32_t>::max()) return 1;
    return static_cast<std::uint32_t>(stored);
}

std::expected<Run, HarnessError> decode_run_row(const sql::Statement& row) {
    auto status = sql::text(row, "status");
    if (!status) return std::unexpected(status.error());
    auto input = sql::text(row, "input");
    if (!input) return std::unexpected(input.error());
    auto policy_text = sql::optional_text(row, "tool_policy");
    if (!policy_text) return std::unexpected(policy_text.error());
    auto run_id = sql::text(row, "run_id");
    if (!run_id) return std::unexpected(run_id.error());
    auto key = sql::text(row, "idempotency_key");
    if (!key) return std::unexpected(key.error());
    auto agent_id = sql::text(row, "agent_id");
    if (!agent_id) return std::unexpected(agent_id.error());
    auto parent = sql::optional_text(row, "parent_run_id");
    if (!parent) return std::unexpected(parent.error());

    Run run;
    if (*policy_text) {
        auto policy = read_tool_policy(**policy_text);
        if (!policy) return std::unexpected(HarnessError::storage("bad tool policy: " + policy.error()));
        run.tool_policy = std::move(*policy);
    }
    auto parsed_status = parse_run_status(*status);
    if (!parsed_status) return std::unexpected(HarnessError::storage("bad run status " + *status));
    run.status = *parsed_status;
    auto parsed_input = read_json(*input);
    run.input = parsed_input ? std::move(*parsed_input) : nlohmann::json();

    auto attempt = sql::int64(row, "attempt");
    if (!attempt) return std::unexpected(attempt.error());
    auto rev = sql::int64(row, "rev");
    if (!rev) return std::unexpected(rev.error());
    auto created_at = sql::text(row, "created_at");
    if (!created_at) return std::unexpected(created_at.error());
    auto updated_at = sql::text(row, "updated_at");
    if (!updated_at) return std::unexpected(updated_at.error());

    run.run_id = std::move(*run_id);
    run.idempotency_key = std::move(*key);
    run.agent_id = std::move(*agent_id);
    run.parent_run_id = std::move(*parent);
    run.attempt = attempt_from(*attempt);
    run.rev = *rev;
    run.created_at = std::move(*created_at);
    run.updated_at = std::move(*updated_at);
    return run;
}

std::optional<std::string> policy_text(const std::optional<ToolPolicy>& policy) {
    if (!policy) return std::nullopt;
    return compact_json(nlohmann::json(*policy));
}

}  // namespace

std::string_view run_status_word(RunStatus status) { return word_of(run_words, status); }
std::optional<RunStatus> parse_run_status(std::string_view word) { return status_of(run_words, word); }
bool is_terminal(RunStatus status) { return status == RunStatus::Completed || status == RunStatus::Failed; }

std::string_view approval_status_word(ApprovalStatus status) { return word_of(approval_words, status); }
std::optional<ApprovalStatus> parse_approval_status(std::string_view word) {
    return status_of(approval_words, word);
}

NewRun new_run_request(std::string idempotency_key, std::string agent_id, nlohmann::json input) {
    return NewRun{std::move(idempotency_key), std::move(agent_id), std::nullopt, std::nullopt, std::move(input)};
}

HarnessStore::HarnessStore(std::shared_ptr<sqlite_pool::Pool> pool) : pool_(std::move(pool)) {}

std::expected<Run, HarnessError> HarnessStore::get_run(const std::string& run_id) const {
    auto run = sql::query_optional(*pool_, "SELECT * FROM runs WHERE run_id = ?", {run_id}, decode_run_row);
    if (!run) return std::unexpected(run.error());
    if (!*run) return std::unexpected(HarnessError::not_found("run " + run_id));
    return std::move(**run);
}

std::expected<std::optional<Run>, HarnessError> HarnessStore::find_run_by_idempotency_key(
    const std::string& key) const {
    return sql::query_optional(*pool_, "SELECT * FROM runs WHERE idempotency_key = ?", {key}, decode_run_row);
}

std::expected<Run, HarnessError> HarnessStore::create_run(const NewRun& request) const {
    auto existing = find_run_by_idempotency_key(request.idempotency_key);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) return std::move(**existing);

    const std::string now = now_utc_text();
    const std::string run_id = "run_" + new_id();
    auto inserted = sql::execute(
        *pool_,
        "INSERT OR IGNORE INTO runs (run_id, idempotency_key, agent_id, parent_run_id, tool_policy, status, "
        "input, output, attempt, rev, schema_version, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, NULL, 1, 1, ?, ?, ?)",
        {run_id, request.idempotency_key, request.agent_id, request.parent_run_id,
         policy_text(request.tool_policy), run_status_word(RunStatus::Pending), compact_json(request.input),
         std::int64_t{1}, now, now});
    if (!inserted) return std::unexpected(inserted.error());

    if (*inserted == 1) {
        if (auto event = append_event(run_id, "run.created", {{"agent_id", request.agent_id}}); !event) {
            return std::unexpected(event.error());
        }
        return get_run(run_id);
    }
    // Another writer created the run for this key after our look-up.
    auto winner = find_run_by_idempotency_key(request.idempotency_key);
    if (!winner) return std::unexpected(winner.error());
    if (!*winner) return std::unexpected(HarnessError::conflict("idempotency race lost"));
    return std::move(**winner);
}

std::expected<void, HarnessError> HarnessStore::append_event(const std::string& run_id, std::string_view kind,
                                                             const nlohmann::json& payload) const {
    const std::string now = now_utc_text();
    auto inserted =
        sql::execute(*pool_, "INSERT INTO events (run_id, kind, payload, created_at) VALUES (?, ?, ?, ?)",
                     {run_id, kind, compact_json(payload), now});
    if (!inserted) return std::unexpected(inserted.error());
    return {};
}

std::expected<void, HarnessError> HarnessStore::decide_approval(const std::string& approval_id, bool approve,
                                                                const std::string& decided_by,
                                                                const std::optional<std::string>& reason) const {
    const std::string now = now_utc_text();
    const auto decision = approve ? ApprovalStatus::Approved : ApprovalStatus::Denied;
    auto changed = sql::execute(*pool_,
                                "UPDATE approvals SET status = ?, decided_by = ?, reason = ?, decided_at = ? "
                                "WHERE approval_id = ? AND status = ?",
                                {approval_status_word(decision), decided_by, reason, now, approval_id,
                                 approval_status_word(ApprovalStatus::Pending)});
    if (!changed) return std::unexpected(changed.error());
    if (*changed == 1) return {};

    // Nothing moved: the approval is unknown, or someone decided or superseded it first.
    auto current = sql::query_optional(*pool_, "SELECT status FROM approvals WHERE approval_id = ?",
                                       {approval_id},
                                       [](const sql::Statement& row) { return sql::text(row, "status"); });
    if (!current) return std::unexpected(current.error());
    if (!*current) return std::unexpected(HarnessError::not_found("approval " + approval_id));
    return std::unexpected(HarnessError::conflict("approval " + approval_id + " is already " + **current));
}

}  // namespace veltrim::agent_harness
