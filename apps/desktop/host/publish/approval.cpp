#include <algorithm>

#include "veltrim/host/publish/publish_steps.hpp"
#include "veltrim/sqlite-pool/pool.hpp"

namespace veltrim::host {

namespace {

using agent_harness::HarnessError;

const std::vector<std::string> kApprovedSteps{"requested", "approved"};
const std::vector<std::string> kSubmittedSteps{"requested", "approved", "submitted"};
const std::vector<std::string> kVerifiedSteps{"requested", "approved", "submitted", "verified"};

bool has_step(const media_store::Execution& execution, std::string_view step) {
    return std::find(execution.steps.begin(), execution.steps.end(), step) != execution.steps.end();
}

// The approval's and its intent's states as they stand now.
struct LedgerState {
    std::string approval_status;
    std::string intent_status;
};

std::expected<LedgerState, HarnessError> read_ledger_state(const PublishFlow& flow, const std::string& approval_id) {
    auto connection = flow.ledger().pool()->acquire();
    if (!connection) return std::unexpected(agent_harness::storage_error(connection.error()));
    auto statement = (*connection)->prepare(
        "SELECT a.status AS approval_status, i.status AS intent_status "
        "FROM approvals a JOIN tool_intents i ON i.intent_id = a.intent_id WHERE a.approval_id = ?");
    if (!statement) return std::unexpected(agent_harness::storage_error(statement.error()));
    if (auto bound = statement->bind({approval_id}); !bound) {
        return std::unexpected(agent_harness::storage_error(bound.error()));
    }
    auto row = statement->step();
    if (!row) return std::unexpected(agent_harness::storage_error(row.error()));
    if (!*row) return std::unexpected(HarnessError::not_found("approval " + approval_id));
    auto approval_status = statement->text("approval_status");
    if (!approval_status) return std::unexpected(agent_harness::storage_error(approval_status.error()));
    auto intent_status = statement->text("intent_status");
    if (!intent_status) return std::unexpected(agent_harness::storage_error(intent_status.error()));
    return LedgerState{std::move(*approval_status), std::move(*intent_status)};
}

// An approval that is already "approved" may be run again only to repeat an
// attempt that failed before the platform took anything: its intent is still
// "recorded", and no execution carrying the approval ever reached "submitted"
// (a new request for a version whose submission failed late re-issues the same
// approved approval, and running it again would publish the work twice).
std::expected<bool, PublishError> may_retry(const PublishFlow& flow, const media_store::Execution& execution,
                                            const std::string& approval_id) {
    auto state = read_ledger_state(flow, approval_id);
    if (!state) return std::unexpected(PublishError::harness(state.error()));
    if (state->approval_status != "approved" || state->intent_status != "recorded") return false;
    auto siblings = flow.store().list_executions_for_content(execution.content_id);
    if (!siblings) return std::unexpected(PublishError::store(siblings.error().display()));
    return std::none_of(siblings->begin(), siblings->end(), [&](const media_store::Execution& sibling) {
        return sibling.approval_id == approval_id && has_step(sibling, "submitted");
    });
}

// Leaves a failed attempt visible and recoverable: the failure text on the
// execution, and either ready to be approved again or, when the platform may
// already hold the work, waiting to be read back. The write is best effort: the
// owner is answered the publication's own failure, and an execution that could not
// be updated stays approvable.
void record_failed_attempt(const PublishFlow& flow, const std::string& execution_id, const HarnessError& failure) {
    const bool submitted = failure.after_submit;
    (void)flow.store().update_execution(execution_id, submitted ? "submitted_unverified" : "pending_approval",
                                        submitted ? kSubmittedSteps : kApprovedSteps, failure.display());
}

const nlohmann::json* text_member(const nlohmann::json& answer, const char* name) {
    if (!answer.is_object()) return nullptr;
    const auto member = answer.find(name);
    return member != answer.end() && member->is_string() ? &*member : nullptr;
}

}  // namespace

nlohmann::ordered_json serialize_approve_outcome(const ApproveOutcome& outcome) {
    return {
        {"executionId", outcome.execution_id},
        {"status", outcome.status},
        {"workId", outcome.work_id ? nlohmann::ordered_json(*outcome.work_id) : nlohmann::ordered_json()},
    };
}

std::expected<ApproveOutcome, PublishError> approve_publish_execution(const PublishFlow& flow,
                                                                      std::string_view execution_id) {
    const std::string id(execution_id);
    // Everything below decides from state read after the lock is taken, so an
    // overlapping approval sees the outcome of the one before it.
    const auto held = flow.execution_locks().lock(id);

    auto execution = flow.store().get_execution(id);
    if (!execution) return std::unexpected(PublishError::store(execution.error().display()));
    if (execution->status != "pending_approval") {
        return std::unexpected(PublishError::store("执行 " + id + " 状态为 " + execution->status + "，不能审批"));
    }
    auto approval_id = missing_approval_error(execution->approval_id, id);
    if (!approval_id) return std::unexpected(approval_id.error());

    if (auto decided = flow.ledger().decide_approval(*approval_id, true, "店主", std::nullopt); !decided) {
        if (decided.error().kind != HarnessError::Kind::Conflict) {
            return std::unexpected(PublishError::harness(decided.error()));
        }
        auto retry = may_retry(flow, *execution, *approval_id);
        if (!retry) return std::unexpected(retry.error());
        if (!*retry) return std::unexpected(PublishError::harness(decided.error()));
    }

    auto answer = [&] {
        const auto profile = flow.account_locks().lock(execution->account_id);
        return flow.executor().execute_approved(*approval_id);
    }();
    if (!answer) {
        record_failed_attempt(flow, id, answer.error());
        return std::unexpected(PublishError::harness(answer.error()));
    }

    const nlohmann::json* status_member = text_member(*answer, "status");
    const nlohmann::json* work_member = text_member(*answer, "workId");
    std::string status = status_member ? status_member->get<std::string>() : "pending";
    std::optional<std::string> work_id;
    if (work_member) work_id = work_member->get<std::string>();

    auto updated = flow.store().update_execution(id, work_id ? "verified" : "submitted_unverified",
                                                 work_id ? kVerifiedSteps : kSubmittedSteps, std::nullopt);
    if (!updated) return std::unexpected(PublishError::store(updated.error().display()));

    std::string evidence = work_id ? "平台回读回执：workId=" + *work_id + "，state=" + status
                                   : "执行器回执 state=" + status + "：未回读到作品，保持待核验";
    auto receipt = flow.store().record_receipt(media_store::NewReceipt{
        .execution_id = id,
        .work_url = "",
        .status = status,
        .evidence = std::move(evidence),
        .work_id = work_id,
    });
    if (!receipt) return std::unexpected(PublishError::store(receipt.error().display()));
    return ApproveOutcome{id, std::move(status), std::move(work_id)};
}

}  // namespace veltrim::host
