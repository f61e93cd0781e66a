/*
 * Gates calls of side-effecting tools through the run ledger in two halves. record_intent checks
 * the run's policy and the tool, then in one immediate transaction freezes the call as a
 * tool_intents row and reuses or issues the approval for its argument digest, and last logs a
 * tool.intent.recorded event. Between the halves, HarnessStore::decide_approval must have moved
 * that approval to approved. execute_approved reloads the approval with its intent and refuses
 * anything terminal, unapproved, already executed or whose stored arguments no longer match the
 * approved digest. It then runs the tool, marks the intent executed and logs tool.executed.
 */
#include "veltrim/agent-harness/executor.hpp"

#include <algorithm>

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

// The newest checkpoint of a run; only its cursor is used here.
struct Checkpoint {
    std::string run_id;
    std::int64_t step = 0;
    nlohmann::json cursor;    // null when the stored text is not JSON
    nlohmann::json progress;  // likewise
    std::string created_at;
};

// An approved call, as loaded for execution.
struct ApprovedCall {
    std::string intent_id;
    std::string run_id;
    std::string tool_name;
    nlohmann::json args;
};

// Any text that read_json refuses becomes JSON null rather than an error, so a damaged column
// never stops the caller. issue_approval then digests that null, which will not match a digest
// taken from real arguments.
nlohmann::json json_or_null(std::string_view text) {
    auto parsed = read_json(text);
    return parsed ? std::move(*parsed) : nlohmann::json();
}

// Inserts the intent unless its id exists, then checks that what is stored under
// the id is this very call: same run, tool, side-effect flag and argument digest.
std::expected<void, HarnessError> insert_intent(sqlite_pool::Connection& db,
                                                const ToolIntent& intent) {
    const std::string now = now_utc_text();
    const std::string digest = json_digest(intent.args);
    const std::int64_t side_effect = intent.side_effect ? 1 : 0;
    // OR IGNORE leaves an existing row with this id untouched, including its status and
    // created_at. An identical repeat call therefore writes nothing, and the select below decides
    // whether the repeat is the same call.
    auto inserted = from_sql(
        db.execute("INSERT OR IGNORE INTO tool_intents (intent_id, run_id, tool_name, args, "
                   "digest, side_effect, status, "
                   "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                   {intent.intent_id, intent.run_id, intent.tool_name, compact_json(intent.args),
                    digest, side_effect, intent_status_word(IntentStatus::Recorded), now}));
    if (!inserted) return std::unexpected(inserted.error());

    struct Stored {
        std::string run_id, tool_name, args;
        std::int64_t side_effect = 0;
    };
    auto stored = from_sql(sqlite_pool::fetch_one(
        db, "SELECT run_id, tool_name, args, side_effect FROM tool_intents WHERE intent_id = ?",
        {intent.intent_id}, [](const Statement& row) {
            RowReader r(row);
            Stored stored;
            stored.run_id = r.text("run_id");
            stored.tool_name = r.text("tool_name");
            stored.args = r.text("args");
            stored.side_effect = r.int64("side_effect");
            return r.finish(std::move(stored));
        }));
    if (!stored) return std::unexpected(stored.error());

    // The stored text is parsed and digested again instead of being compared as text. Only the
    // canonical form counts, so the order in which members were stored cannot cause a false
    // conflict.
    auto stored_args = read_json(stored->args);
    if (!stored_args)
        return std::unexpected(HarnessError::storage("bad recorded args: " + stored_args.error()));
    // Any one difference gives Conflict, for example the same intent id sent again with another
    // tool name or with one argument changed.
    if (stored->run_id != intent.run_id || stored->tool_name != intent.tool_name ||
        stored->side_effect != side_effect || json_digest(*stored_args) != digest) {
        return std::unexpected(HarnessError::conflict(
            "intent " + intent.intent_id + " is already frozen with different call data"));
    }
    return {};
}

// One live approval per argument digest: reuse the pending or approved one,
// otherwise supersede the pending ones and issue a fresh pending approval.
std::expected<std::string, HarnessError> issue_approval(sqlite_pool::Connection& db,
                                                        const std::string& intent_id) {
    struct Frozen {
        std::string args, digest;
    };
    auto frozen = from_sql(
        sqlite_pool::fetch_optional(db, "SELECT args, digest FROM tool_intents WHERE intent_id = ?",
                                    {intent_id}, [](const Statement& row) {
                                        RowReader r(row);
                                        Frozen frozen;
                                        frozen.args = r.text("args");
                                        frozen.digest = r.text("digest");
                                        return r.finish(std::move(frozen));
                                    }));
    if (!frozen) return std::unexpected(frozen.error());
    if (!*frozen) return std::unexpected(HarnessError::not_found("intent " + intent_id));
    const std::string& digest = (*frozen)->digest;
    // Digests the stored arguments again and compares them with the digest stored beside them.
    // Arguments edited in the file, or no longer readable and so read as null, give
    // ApprovalDigestMismatch and no approval.
    if (json_digest(json_or_null((*frozen)->args)) != digest) {
        return std::unexpected(HarnessError::approval_digest_mismatch(intent_id));
    }

    // Finds the newest pending or approved approval for this exact digest. When several match,
    // created_at descending picks one.
    auto live = from_sql(sqlite_pool::fetch_optional(
        db,
        "SELECT approval_id FROM approvals\n"
        "WHERE intent_id = ? AND digest = ? AND status IN (?, ?)\n"
        "ORDER BY created_at DESC LIMIT 1",
        {intent_id, digest, approval_status_word(ApprovalStatus::Pending),
         approval_status_word(ApprovalStatus::Approved)},
        [](const Statement& row) { return row.text("approval_id"); }));
    if (!live) return std::unexpected(live.error());
    // Returning the existing id means a repeated record_intent neither issues a second pending
    // approval nor disturbs one already approved.
    if (*live) return std::move(**live);

    const std::string now = now_utc_text();
    // Only pending approvals of this intent are superseded. Denied, expired and superseded ones
    // keep their state.
    auto superseded = from_sql(db.execute(
        "UPDATE approvals SET status = ?, decided_at = ? WHERE intent_id = ? AND status = ?",
        {approval_status_word(ApprovalStatus::Superseded), now, intent_id,
         approval_status_word(ApprovalStatus::Pending)}));
    if (!superseded) return std::unexpected(superseded.error());
    const std::string approval_id = "apr_" + new_id();
    // A new approval starts pending with digest_version 1, and with no decider, reason or decision
    // time until it is decided.
    auto inserted = from_sql(db.execute(
        "INSERT INTO approvals (approval_id, intent_id, status, digest, digest_version, "
        "decided_by, reason, created_at, decided_at) "
        "VALUES (?, ?, ?, ?, 1, NULL, NULL, ?, NULL)",
        {approval_id, intent_id, approval_status_word(ApprovalStatus::Pending), digest, now}));
    if (!inserted) return std::unexpected(inserted.error());
    return approval_id;
}

// The intent's insert and check and the approval's look-up, supersede and insert
// are one write transaction: overlapping calls for one intent then find the
// approval the first of them issued instead of superseding it with their own.
// IMMEDIATE takes the write lock at the start, so a call waits for another one
// there rather than failing on its first write.
std::expected<std::string, HarnessError> freeze_intent_and_issue_approval(
    sqlite_pool::Pool& pool, const ToolIntent& intent) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    auto transaction =
        sqlite_pool::Transaction::begin(**connection, sqlite_pool::Transaction::Mode::Immediate);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    // Every early return here skips the commit below, so nothing of this call is committed.
    if (auto frozen = insert_intent(**connection, intent); !frozen)
        return std::unexpected(frozen.error());
    auto approval_id = issue_approval(**connection, intent.intent_id);
    if (!approval_id) return std::unexpected(approval_id.error());
    // A failed commit is reported as Storage, and the approval id is not returned.
    if (auto committed = transaction->commit(); !committed)
        return std::unexpected(storage_error(committed.error()));
    return approval_id;
}

// The row with the highest step for the run, or nothing when the run has none. Columns are taken
// by name, so the order of SELECT * does not matter.
std::expected<std::optional<Checkpoint>, HarnessError> latest_checkpoint(
    sqlite_pool::Pool& pool, const std::string& run_id) {
    return from_sql(sqlite_pool::fetch_optional(
        pool, "SELECT * FROM checkpoints WHERE run_id = ? ORDER BY step DESC LIMIT 1", {run_id},
        [](const Statement& row) {
            RowReader r(row);
            Checkpoint checkpoint;
            // Read leniently, so a malformed checkpoint gives a null cursor and does not fail
            // record_intent.
            checkpoint.cursor = json_or_null(r.text_view("cursor"));
            checkpoint.progress = json_or_null(r.text_view("progress"));
            checkpoint.run_id = r.text("run_id");
            checkpoint.step = r.int64("step");
            checkpoint.created_at = r.text("created_at");
            return r.finish(std::move(checkpoint));
        }));
}

// Checks in a fixed order: the approval exists, its run is not terminal, its status is approved,
// its intent is not executed, the arguments parse, and their digest matches. For example, a denied
// approval apr_x gives ToolDenied "approval apr_x is denied, not approved".
std::expected<ApprovedCall, HarnessError> load_approved_call(const HarnessStore& store,
                                                             const std::string& approval_id) {
    struct Row {
        std::string run_id, status, intent_id, intent_status, args, approval_digest, tool_name;
    };
    auto row = from_sql(sqlite_pool::fetch_optional(
        *store.pool(),
        "SELECT a.status AS status, a.digest AS approval_digest, a.intent_id AS intent_id,\n"
        "i.run_id AS run_id, i.tool_name AS tool_name, i.args AS args,\n"
        "i.digest AS intent_digest, i.status AS intent_status\n"
        "FROM approvals a JOIN tool_intents i ON i.intent_id = a.intent_id\n"
        "WHERE a.approval_id = ?",
        {approval_id}, [](const Statement& row) {
            RowReader r(row);
            Row out;
            out.run_id = r.text("run_id");
            out.status = r.text("status");
            out.intent_id = r.text("intent_id");
            out.intent_status = r.text("intent_status");
            out.args = r.text("args");
            out.approval_digest = r.text("approval_digest");
            out.tool_name = r.text("tool_name");
            return r.finish(std::move(out));
        }));
    if (!row) return std::unexpected(row.error());
    // An approval whose intent row is missing finds no row through the join and also lands here.
    if (!*row) return std::unexpected(HarnessError::not_found("approval " + approval_id));
    Row& call = **row;

    auto run = store.get_run(call.run_id);
    if (!run) return std::unexpected(run.error());
    if (is_terminal(run->status))
        return std::unexpected(
            HarnessError::conflict("run " + call.run_id + " is already terminal"));

    const auto status = parse_approval_status(call.status);
    // A status word that is none of the five known ones counts as a storage fault, not as a
    // denial.
    if (!status)
        return std::unexpected(HarnessError::storage("bad approval status " + call.status));
    if (*status != ApprovalStatus::Approved) {
        return std::unexpected(HarnessError::tool_denied("approval " + approval_id + " is " +
                                                         call.status + ", not approved"));
    }
    // Compared as the stored word, so an approved call cannot run a second time once its intent
    // has been marked executed.
    if (call.intent_status == intent_status_word(IntentStatus::Executed)) {
        return std::unexpected(
            HarnessError::conflict("intent " + call.intent_id + " was already executed"));
    }
    auto args = read_json(call.args);
    if (!args) return std::unexpected(HarnessError::storage("bad intent args: " + args.error()));
    // The approval covers the digest it was issued for; arguments changed in the
    // file since then must not run under it.
    if (json_digest(*args) != call.approval_digest) {
        return std::unexpected(HarnessError::approval_digest_mismatch(call.intent_id));
    }
    return ApprovedCall{std::move(call.intent_id), std::move(call.run_id),
                        std::move(call.tool_name), std::move(*args)};
}

// Looks up the intent's run, sets the status and appends the event carrying the tool's output.
// These are separate writes outside any transaction. If the event fails, the intent stays executed
// and execute_approved reports that failure with after_submit set.
std::expected<void, HarnessError> mark_intent_executed(const HarnessStore& store,
                                                       const std::string& intent_id,
                                                       const nlohmann::json& output) {
    auto run_id = from_sql(sqlite_pool::fetch_optional(
        *store.pool(), "SELECT run_id FROM tool_intents WHERE intent_id = ?", {intent_id},
        [](const Statement& row) { return row.text("run_id"); }));
    if (!run_id) return std::unexpected(run_id.error());
    if (!*run_id) return std::unexpected(HarnessError::not_found("intent " + intent_id));
    auto updated =
        from_sql(store.pool()->execute("UPDATE tool_intents SET status = ? WHERE intent_id = ?",
                                       {intent_status_word(IntentStatus::Executed), intent_id}));
    if (!updated) return std::unexpected(updated.error());
    return store.append_event(**run_id, "tool.executed",
                              {{"intent_id", intent_id}, {"output", output}});
}

}  // namespace

// The tool must not be null, because its name is read at once. A duplicate name gives
// InvalidRequest and leaves the list unchanged.
std::expected<void, HarnessError> register_tool(ToolList& tools, std::shared_ptr<const Tool> tool) {
    if (find_tool(tools, tool->name())) {
        return std::unexpected(
            HarnessError::invalid_request("duplicate tool " + std::string(tool->name())));
    }
    tools.push_back(std::move(tool));
    return {};
}

// A linear scan with an exact, case-sensitive comparison of names.
std::shared_ptr<const Tool> find_tool(const ToolList& tools, std::string_view name) {
    const auto found = std::find_if(tools.begin(), tools.end(),
                                    [&](const auto& tool) { return tool->name() == name; });
    return found == tools.end() ? nullptr : *found;
}

ToolExecutor::ToolExecutor(ToolList tools, HarnessStore store)
    : tools_(std::move(tools)), store_(std::move(store)) {}

// Errors from get_run pass through as they are. A terminal run gives Conflict. With no policy
// every tool passes, while an empty policy refuses them all. For example, a policy of
// {"xhs_publish"} with the tool "dy_publish" gives ToolDenied.
std::expected<void, HarnessError> ToolExecutor::check_tool_policy(
    const std::string& run_id, std::string_view tool_name) const {
    auto run = store_.get_run(run_id);
    if (!run) return std::unexpected(run.error());
    if (is_terminal(run->status))
        return std::unexpected(HarnessError::conflict("run " + run_id + " is already terminal"));
    if (run->tool_policy && std::find(run->tool_policy->begin(), run->tool_policy->end(),
                                      tool_name) == run->tool_policy->end()) {
        return std::unexpected(HarnessError::tool_denied(
            "tool " + std::string(tool_name) + " is outside the frozen policy of run " + run_id));
    }
    return {};
}

std::expected<std::string, HarnessError> ToolExecutor::record_intent(
    const std::string& run_id, const std::string& intent_id, const std::string& tool_name,
    const nlohmann::json& args, const std::optional<std::string>& workflow_id) const {
    if (auto allowed = check_tool_policy(run_id, tool_name); !allowed)
        return std::unexpected(allowed.error());
    // The policy is checked before the lookup, so a name outside the policy is denied even when no
    // such tool is registered.
    const auto tool = find_tool(tools_, tool_name);
    if (!tool) return std::unexpected(HarnessError::tool_denied("unknown tool " + tool_name));
    // Read-only tools never get an intent or an approval.
    if (!tool->has_side_effects()) {
        return std::unexpected(
            HarnessError::invalid_request("tool " + tool_name + " is read-only; call it directly"));
    }

    // The side-effect flag is always true here, so an intent frozen with a false flag under the
    // same id gives Conflict.
    auto approval_id = freeze_intent_and_issue_approval(
        *store_.pool(), ToolIntent{intent_id, run_id, tool_name, args, true});
    if (!approval_id) return std::unexpected(approval_id.error());

    // A workflow id passed by the caller wins. Otherwise a string workflow_id member of the newest
    // checkpoint's cursor is used, and failing that the event carries null. For example,
    // {"workflow_id":"wf-1"} gives "wf-1", while {"workflow_id":7} gives null.
    nlohmann::json workflow = workflow_id ? nlohmann::json(*workflow_id) : nlohmann::json();
    if (!workflow_id) {
        auto checkpoint = latest_checkpoint(*store_.pool(), run_id);
        if (!checkpoint) return std::unexpected(checkpoint.error());
        if (*checkpoint && (*checkpoint)->cursor.is_object()) {
            const auto member = (*checkpoint)->cursor.find("workflow_id");
            if (member != (*checkpoint)->cursor.end() && member->is_string()) workflow = *member;
        }
    }

    // The event is written after the commit. If it fails, the approval already exists, and a retry
    // with the same call finds and returns that same approval.
    auto event = store_.append_event(
        run_id, "tool.intent.recorded",
        {{"approval_id", *approval_id}, {"tool", tool_name}, {"workflow_id", std::move(workflow)}});
    if (!event) return std::unexpected(event.error());
    return std::move(*approval_id);
}

std::expected<nlohmann::json, HarnessError> ToolExecutor::execute_approved(
    const std::string& approval_id, ToolCallContext& context) const {
    auto call = load_approved_call(store_, approval_id);
    if (!call) return std::unexpected(call.error());
    // Checks the tool again against the run's frozen policy at run time, and refuses the call if
    // the run became terminal after the load above.
    if (auto allowed = check_tool_policy(call->run_id, call->tool_name); !allowed) {
        return std::unexpected(allowed.error());
    }
    const auto tool = find_tool(tools_, call->tool_name);
    // A tool that was approved but is not registered in this executor gives ToolDenied, and the
    // intent stays recorded.
    if (!tool) return std::unexpected(HarnessError::tool_denied("unknown tool " + call->tool_name));

    // Blocking; the caller's context goes to the tool as it is.
    auto output = tool->execute(call->args, context);
    // The tool's own error is returned as it is, including any after_submit flag the tool set,
    // with the intent still recorded and the approval still approved.
    if (!output) return std::unexpected(output.error());
    if (auto marked = mark_intent_executed(store_, call->intent_id, *output); !marked) {
        // The tool has acted and its effect may exist whatever failed here: the
        // caller must not run it again as if it never had.
        HarnessError error = marked.error();
        error.after_submit = true;
        return std::unexpected(std::move(error));
    }
    return std::move(*output);
}

}  // namespace veltrim::agent_harness
