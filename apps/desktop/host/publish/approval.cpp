#include <algorithm>

#include "veltrim/host/publish/publish_steps.hpp"
#include "veltrim/support/json_members.hpp"
#include "veltrim/support/text.hpp"

namespace veltrim::host {

namespace {

using agent_harness::HarnessError;

const std::vector<std::string> kApprovedSteps{"requested", "approved"};
const std::vector<std::string> kSubmittedSteps{"requested", "approved", "submitted"};
const std::vector<std::string> kVerifiedSteps{"requested", "approved", "submitted", "verified"};

bool has_step(const media_store::Execution& execution, std::string_view step) {
    return std::find(execution.steps.begin(), execution.steps.end(), step) != execution.steps.end();
}

// An approval that is already "approved" may be run again only to repeat an
// attempt that failed before the platform took anything: its intent is still
// "recorded", and no execution carrying the approval ever reached "submitted"
// (a new request for a version whose submission failed late re-issues the same
// approved approval, and running it again would publish the work twice).
std::expected<bool, PublishError> may_retry(const PublishFlow& flow,
                                            const media_store::Execution& execution,
                                            const std::string& approval_id) {
    auto state = flow.ledger().approval_state(approval_id);
    if (!state) return std::unexpected(PublishError::harness(state.error()));
    if (state->approval != agent_harness::ApprovalStatus::Approved ||
        state->intent != agent_harness::IntentStatus::Recorded) {
        return false;
    }
    auto siblings = flow.store().list_executions_for_content(execution.content_id);
    if (!siblings) return std::unexpected(PublishError::store(siblings.error().display()));
    return std::none_of(
        siblings->begin(), siblings->end(), [&](const media_store::Execution& sibling) {
            return sibling.approval_id == approval_id && has_step(sibling, "submitted");
        });
}

// The mark of one execution: moves it to "submitted_unverified" with the
// "submitted" step, committed, right before the flow's submit, and remembers that
// it did.
class ExecutionSubmitMark final : public platform_runtime::SubmitMark {
  public:
    ExecutionSubmitMark(const PublishFlow& flow, std::string execution_id)
        : flow_(flow), execution_id_(std::move(execution_id)) {}

    std::expected<void, std::string> mark_submitted() override {
        auto marked = flow_.store().mark_execution_submitted(execution_id_, kSubmittedSteps);
        if (!marked) return std::unexpected(marked.error().display());
        if (!*marked) return std::unexpected(why_not_marked());
        marked_ = true;
        return {};
    }

    bool marked() const { return marked_; }

  private:
    // Someone moved the execution on while the flow prepared the page.
    std::string why_not_marked() const {
        auto current = flow_.store().get_execution(execution_id_);
        if (!current) return current.error().display();
        if (current->takeover_by)
            return "执行 " + execution_id_ + " 已由 " + *current->takeover_by + " 接管，不能提交";
        return "执行 " + execution_id_ + " 状态为 " + current->status + "，不能提交";
    }

    const PublishFlow& flow_;
    const std::string execution_id_;
    bool marked_ = false;
};

// Leaves a failed attempt visible and recoverable: the failure text on the
// execution, and either ready to be approved again or, when the platform may
// already hold the work, waiting to be read back. The write is conditional: a
// take-over or a final status reached meanwhile stands, and an execution the mark
// moved on is never moved back. It is best effort: the owner is answered the
// publication's own failure, and an execution that could not be updated stays as
// the mark left it.
void record_failed_attempt(const PublishFlow& flow, const std::string& execution_id,
                           const HarnessError& failure, bool submitted) {
    if (submitted) {
        (void)flow.store().update_execution_if(
            execution_id, {"pending_approval", "submitted_unverified"}, "submitted_unverified",
            kSubmittedSteps, failure.display());
    } else {
        (void)flow.store().update_execution_if(execution_id, {"pending_approval"},
                                               "pending_approval", kApprovedSteps,
                                               failure.display());
    }
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string joined;
    for (const std::string& item : items) {
        if (!joined.empty()) joined += separator;
        joined += item;
    }
    return joined;
}

}  // namespace

std::expected<ApproveOutcome, PublishError> approve_publish_execution(
    const PublishFlow& flow, std::string_view execution_id) {
    const std::string id(execution_id);
    // A second approval of an execution whose publication is running is refused at
    // once rather than queued: queued, it would run the whole flow again as soon as a
    // failed first attempt left the execution approvable. Everything below decides
    // from state read after the lock is taken.
    const auto held = flow.execution_locks().try_lock(id);
    if (!held)
        return std::unexpected(
            PublishError::store("执行 " + support::echoed(id) + " 正在处理中，请稍后再试"));

    auto execution = flow.store().get_execution(id);
    if (!execution) return std::unexpected(PublishError::store(execution.error().display()));
    if (execution->status != "pending_approval") {
        return std::unexpected(PublishError::store("执行 " + support::echoed(id) + " 状态为 " +
                                                   execution->status + "，不能审批"));
    }
    auto approval_id = missing_approval_error(execution->approval_id, id);
    if (!approval_id) return std::unexpected(approval_id.error());

    if (auto decided = flow.ledger().decide_approval(*approval_id, true, "店主", std::nullopt);
        !decided) {
        if (decided.error().kind != HarnessError::Kind::Conflict) {
            return std::unexpected(PublishError::harness(decided.error()));
        }
        auto retry = may_retry(flow, *execution, *approval_id);
        if (!retry) return std::unexpected(retry.error());
        if (!*retry) return std::unexpected(PublishError::harness(decided.error()));
    }

    // The mark and the read-back's notes travel down to the flow with the call.
    ExecutionSubmitMark mark(flow, id);
    media_tools::PublishCall publication(mark);
    publication.execution_id = id;
    // The account's lock is held until the outcome, its receipt and its claim are
    // written: a publication or read-back of the account that waits for it then reads
    // the work as this one's.
    const auto profile = flow.account_locks().lock(execution->account_id);
    auto answer = flow.executor().execute_approved(*approval_id, publication);
    if (!answer) {
        // Once marked, the platform may hold the work whatever failed afterwards.
        HarnessError failure = answer.error();
        failure.after_submit = failure.after_submit || mark.marked();
        record_failed_attempt(flow, id, failure, failure.after_submit);
        return std::unexpected(PublishError::harness(std::move(failure)));
    }

    std::string status = support::text_member(*answer, "status").value_or("pending");
    std::optional<std::string> work_id = support::text_member(*answer, "workId");

    std::string evidence;
    if (work_id) {
        evidence = "平台回读回执：workId=" + *work_id + "，state=" + status;
    } else if (publication.review_notes.empty()) {
        evidence = "执行器回执 state=" + status + "：未回读到作品，保持待核验";
    } else {
        // A work that may be this one's was listed but could not be told apart: the
        // owner is told why.
        evidence = "执行器回执 state=" + status + "：未回读到作品（" +
                   join(publication.review_notes, "，") + "），保持待核验";
    }
    // After the publication's long run a take-over may have landed; it stands, and
    // the receipt still records what the platform was given.
    media_store::ExecutionOutcome outcome{
        .execution_id = id,
        .expected_statuses = {"pending_approval", "submitted_unverified"},
        .status = work_id ? "verified" : "submitted_unverified",
        .steps = work_id ? kVerifiedSteps : kSubmittedSteps,
        .error = std::nullopt,
        .receipt = media_store::NewReceipt{.execution_id = id,
                                           .work_url = "",
                                           .status = status,
                                           .evidence = std::move(evidence),
                                           .work_id = work_id},
        .receipt_whatever_the_status = true,
    };
    auto recorded = flow.store().record_execution_outcome(outcome);
    if (!recorded) return std::unexpected(PublishError::store(recorded.error().display()));
    if (recorded->work_held_by) {
        // The database knows the work as another execution's: it is not this one's,
        // whatever the read-back took it for.
        outcome.status = "submitted_unverified";
        outcome.steps = kSubmittedSteps;
        outcome.receipt->evidence = "执行器回执 state=" + status + "：作品 " + *work_id +
                                    " 已属于执行 " + *recorded->work_held_by + "，保持待核验";
        outcome.receipt->work_id.reset();
        work_id.reset();
        recorded = flow.store().record_execution_outcome(outcome);
        if (!recorded) return std::unexpected(PublishError::store(recorded.error().display()));
    }
    return ApproveOutcome{id, std::move(status), std::move(work_id)};
}

}  // namespace veltrim::host
