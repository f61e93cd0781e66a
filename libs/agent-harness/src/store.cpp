/*
 * Gives the harness ledger its status words and its run, event and approval operations over a
 * shared connection pool. Each status enum maps to and from the text kept in the tables through
 * one word table. Rows are decoded into Run and ApprovalState, and from_sql turns each
 * access-layer failure into a Storage error. create_run stays idempotent per key even when writers
 * race: it looks up, inserts or ignores, then reads back. decide_approval changes only a pending
 * approval, and when nothing changes it reads the row to report not-found or conflict.
 */
#include "veltrim/agent-harness/store.hpp"

#include <array>
#include <limits>
#include <utility>

#include "from_sql.hpp"
#include "veltrim/agent-harness/ids.hpp"
#include "veltrim/agent-harness/json_text.hpp"
#include "veltrim/sqlite-pool/fetch.hpp"
#include "veltrim/sqlite-pool/row_reader.hpp"

namespace veltrim::agent_harness {

namespace {

using sqlite_pool::RowReader;
using sqlite_pool::SqlError;
using sqlite_pool::Statement;

// The single source for both writing and parsing, so a word stored by one is always read back by
// the other.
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

constexpr std::array<std::pair<IntentStatus, std::string_view>, 2> intent_words{{
    {IntentStatus::Recorded, "recorded"},
    {IntentStatus::Executed, "executed"},
}};

template <class Status, std::size_t N>
std::string_view word_of(const std::array<std::pair<Status, std::string_view>, N>& words,
                         Status status) {
    for (const auto& [value, word] : words) {
        if (value == status) return word;
    }
    // A status missing from its table gives an empty word, which would be stored as empty text.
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

// Accepts only a JSON array of strings: ["search","fetch"] gives two entries, [] an empty policy,
// and ["a",1] fails with "type must be string, but is number".
std::expected<ToolPolicy, std::string> read_tool_policy(std::string_view text) {
    auto parsed = read_json(text);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_array())
        return std::unexpected(std::string("type must be array, but is ") + parsed->type_name());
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
    // For example, -1 or 4294967296 read as attempt 1.
    if (stored < 0 || stored > std::numeric_limits<std::uint32_t>::max()) return 1;
    return static_cast<std::uint32_t>(stored);
}

// The columns are read in the order the checks below need them: a failure is
// the first one met, so a row with several faults always reports the same one.
std::expected<Run, SqlError> decode_run_row(const Statement& row) {
    RowReader r(row);
    const std::string status = r.text("status");
    const std::string input = r.text("input");
    const std::optional<std::string> policy_text = r.optional_text("tool_policy");
    Run run;
    run.run_id = r.text("run_id");
    run.idempotency_key = r.text("idempotency_key");
    run.agent_id = r.text("agent_id");
    run.parent_run_id = r.optional_text("parent_run_id");
    // A failed column read ends decoding here, before the policy and status checks, so a read
    // failure outranks a bad policy or status.
    if (r.failed()) return r.finish(std::move(run));

    if (policy_text) {
        auto policy = read_tool_policy(*policy_text);
        if (!policy)
            return std::unexpected(SqlError::row_refused("bad tool policy: " + policy.error()));
        run.tool_policy = std::move(*policy);
    }
    auto parsed_status = parse_run_status(status);
    if (!parsed_status) return std::unexpected(SqlError::row_refused("bad run status " + status));
    run.status = *parsed_status;
    auto parsed_input = read_json(input);
    // Unlike a bad policy or status, input that fails to parse does not refuse the row; it reads
    // as JSON null.
    run.input = parsed_input ? std::move(*parsed_input) : nlohmann::json();

    run.attempt = attempt_from(r.int64("attempt"));
    run.rev = r.int64("rev");
    run.created_at = r.text("created_at");
    run.updated_at = r.text("updated_at");
    return r.finish(std::move(run));
}

// The inverse of read_tool_policy: no policy stores NULL, and an empty one stores "[]".
std::optional<std::string> policy_text(const std::optional<ToolPolicy>& policy) {
    if (!policy) return std::nullopt;
    return compact_json(nlohmann::json(*policy));
}

}  // namespace

std::string_view run_status_word(RunStatus status) {
    return word_of(run_words, status);
}
std::optional<RunStatus> parse_run_status(std::string_view word) {
    return status_of(run_words, word);
}
// Suspended is not terminal; only Completed and Failed are.
bool is_terminal(RunStatus status) {
    return status == RunStatus::Completed || status == RunStatus::Failed;
}

std::string_view approval_status_word(ApprovalStatus status) {
    return word_of(approval_words, status);
}
std::optional<ApprovalStatus> parse_approval_status(std::string_view word) {
    return status_of(approval_words, word);
}

std::string_view intent_status_word(IntentStatus status) {
    return word_of(intent_words, status);
}
std::optional<IntentStatus> parse_intent_status(std::string_view word) {
    return status_of(intent_words, word);
}

// A top-level run with no parent and no tool policy.
NewRun new_run_request(std::string idempotency_key, std::string agent_id, nlohmann::json input) {
    return NewRun{std::move(idempotency_key), std::move(agent_id), std::nullopt, std::nullopt,
                  std::move(input)};
}

HarnessStore::HarnessStore(std::shared_ptr<sqlite_pool::Pool> pool) : pool_(std::move(pool)) {}

std::expected<Run, HarnessError> HarnessStore::get_run(const std::string& run_id) const {
    auto run = from_sql(sqlite_pool::fetch_optional(*pool_, "SELECT * FROM runs WHERE run_id = ?",
                                                    {run_id}, decode_run_row));
    if (!run) return std::unexpected(run.error());
    // A missing row becomes not_found; a row decode refused by decode_run_row comes back as
    // Storage through from_sql.
    if (!*run) return std::unexpected(HarnessError::not_found("run " + run_id));
    return std::move(**run);
}

std::expected<std::optional<Run>, HarnessError> HarnessStore::find_run_by_idempotency_key(
    const std::string& key) const {
    return from_sql(sqlite_pool::fetch_optional(
        *pool_, "SELECT * FROM runs WHERE idempotency_key = ?", {key}, decode_run_row));
}

// Two callers with key "k" can both miss the look-up and both insert. The UNIQUE key makes the
// later INSERT OR IGNORE change 0 rows, and that caller reads back and answers the earlier
// caller's run, so both get the same run_id.
std::expected<Run, HarnessError> HarnessStore::create_run(const NewRun& request) const {
    auto existing = find_run_by_idempotency_key(request.idempotency_key);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) return std::move(**existing);

    const std::string now = now_utc_text();
    const std::string run_id = "run_" + new_id();
    auto inserted = from_sql(
        pool_->execute("INSERT OR IGNORE INTO runs (run_id, idempotency_key, agent_id, "
                       "parent_run_id, tool_policy, status, "
                       "input, output, attempt, rev, schema_version, created_at, updated_at) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, NULL, 1, 1, ?, ?, ?)",
                       {run_id, request.idempotency_key, request.agent_id, request.parent_run_id,
                        policy_text(request.tool_policy), run_status_word(RunStatus::Pending),
                        compact_json(request.input), std::int64_t{1}, now, now}));
    if (!inserted) return std::unexpected(inserted.error());

    // Only the caller whose insert changed a row appends run.created, so a race yields one such
    // event per run.
    if (*inserted == 1) {
        if (auto event = append_event(run_id, "run.created", {{"agent_id", request.agent_id}});
            !event) {
            return std::unexpected(event.error());
        }
        // Read back so the answer is the stored row, with its defaults and timestamps.
        return get_run(run_id);
    }
    // Another writer created the run for this key after our look-up.
    auto winner = find_run_by_idempotency_key(request.idempotency_key);
    if (!winner) return std::unexpected(winner.error());
    // The insert was ignored yet no run holds the key, so it answers a conflict rather than a run.
    if (!*winner) return std::unexpected(HarnessError::conflict("idempotency race lost"));
    return std::move(**winner);
}

// The events table's AUTOINCREMENT seq gives each run's events their order; the payload is stored
// as compact JSON.
std::expected<void, HarnessError> HarnessStore::append_event(const std::string& run_id,
                                                             std::string_view kind,
                                                             const nlohmann::json& payload) const {
    const std::string now = now_utc_text();
    auto inserted = from_sql(
        pool_->execute("INSERT INTO events (run_id, kind, payload, created_at) VALUES (?, ?, ?, ?)",
                       {run_id, kind, compact_json(payload), now}));
    if (!inserted) return std::unexpected(inserted.error());
    return {};
}

std::expected<void, HarnessError> HarnessStore::decide_approval(
    const std::string& approval_id, bool approve, const std::string& decided_by,
    const std::optional<std::string>& reason) const {
    const std::string now = now_utc_text();
    const auto decision = approve ? ApprovalStatus::Approved : ApprovalStatus::Denied;
    // Matching on status pending makes this a compare-and-set: of two concurrent deciders only one
    // changes a row.
    auto changed = from_sql(pool_->execute(
        "UPDATE approvals SET status = ?, decided_by = ?, reason = ?, decided_at = ? "
        "WHERE approval_id = ? AND status = ?",
        {approval_status_word(decision), decided_by, reason, now, approval_id,
         approval_status_word(ApprovalStatus::Pending)}));
    if (!changed) return std::unexpected(changed.error());
    if (*changed == 1) return {};

    // Nothing moved: the approval is unknown, or someone decided or superseded it first.
    auto current = from_sql(sqlite_pool::fetch_optional(
        *pool_, "SELECT status FROM approvals WHERE approval_id = ?", {approval_id},
        [](const Statement& row) { return row.text("status"); }));
    if (!current) return std::unexpected(current.error());
    if (!*current) return std::unexpected(HarnessError::not_found("approval " + approval_id));
    return std::unexpected(
        HarnessError::conflict("approval " + approval_id + " is already " + **current));
}

std::expected<ApprovalState, HarnessError> HarnessStore::approval_state(
    const std::string& approval_id) const {
    auto state = from_sql(sqlite_pool::fetch_optional(
        *pool_,
        "SELECT a.status AS approval_status, i.status AS intent_status "
        "FROM approvals a JOIN tool_intents i ON i.intent_id = a.intent_id WHERE a.approval_id = ?",
        {approval_id}, [](const Statement& row) {
            RowReader r(row);
            ApprovalState state;
            // Unknown words parse to empty optionals instead of failing, and a missing approval or
            // intent gives no joined row and so not_found.
            state.approval = parse_approval_status(r.text("approval_status"));
            state.intent = parse_intent_status(r.text("intent_status"));
            return r.finish(state);
        }));
    if (!state) return std::unexpected(state.error());
    if (!*state) return std::unexpected(HarnessError::not_found("approval " + approval_id));
    return **state;
}

std::expected<std::optional<nlohmann::json>, HarnessError> HarnessStore::intent_args(
    const std::string& intent_id) const {
    auto args = from_sql(sqlite_pool::fetch_optional(
        *pool_, "SELECT args FROM tool_intents WHERE intent_id = ?", {intent_id},
        [](const Statement& row) { return row.text("args"); }));
    if (!args) return std::unexpected(args.error());
    if (!*args) return std::optional<nlohmann::json>();
    auto parsed = read_json(**args);
    // A missing intent and args that do not parse both answer an empty optional.
    if (!parsed) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(std::move(*parsed));
}

}  // namespace veltrim::agent_harness
