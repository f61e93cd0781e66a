#include "veltrim/host/recovery/resume.hpp"

#include <algorithm>
#include <optional>

namespace veltrim::host {

namespace {

// Byte for byte: a status written otherwise is not one the pipeline set.
bool is_terminal(std::string_view status) {
    return status == "failed" || status == "verified" || status == "takeover";
}

std::unexpected<PublishError> store_failure(const media_store::StoreError& error) {
    return std::unexpected(PublishError::store(error.display()));
}

}  // namespace

std::expected<ResumeOutcome, PublishError> resume_execution(const PublishFlow& flow,
                                                            const ReadBackAdapter& read_back,
                                                            std::string_view execution_id) {
    const std::string id(execution_id);
    // One resumption or approval of an execution at a time: a second resumption waits
    // and then finds what the first one left, so one verification writes one receipt.
    const auto held = flow.execution_locks().lock(id);
    auto execution = flow.store().get_execution(id);
    if (!execution) return store_failure(execution.error());

    if (is_terminal(execution->status)) {
        return ResumeOutcome{id, RecoveryDecision::already_terminal(execution->status),
                             execution->status, execution->steps};
    }
    // Only a submission can have left a work on the platform; anything earlier may
    // simply be requested again.
    if (std::ranges::find(execution->steps, "submitted") == execution->steps.end()) {
        return ResumeOutcome{id, RecoveryDecision::resubmit_allowed(), execution->status,
                             execution->steps};
    }

    // The work is looked for under the title this execution published, whatever its
    // content is called now. An execution the store holds no title of (only an outside
    // edit leaves one) is looked for under its content's; a content deleted since is
    // still read back: without a title the platform answers why it cannot look.
    auto published = flow.store().published_title(id);
    if (!published) return store_failure(published.error());
    std::string title;
    if (*published) {
        title = std::move(**published);
    } else if (const auto content = flow.store().get_content(execution->content_id)) {
        title = content->title;
    }

    // The same profile must not be driven by a publication and a read-back at once;
    // and what the read-back weighs the works by is read after the lock is taken and
    // its outcome written before it is let go, so that no publication of the account
    // claims a work in between.
    const auto profile = flow.account_locks().lock(execution->account_id);

    // A work listed well before the submission was recorded, one that another
    // execution's receipt holds, or one that another publication of the title may
    // own as well is not taken.
    auto submitted_at = flow.store().execution_submitted_at(id);
    if (!submitted_at) return store_failure(submitted_at.error());
    auto guard = load_read_back_facts(flow.store(), execution->account_id, title, id);
    if (!guard) return store_failure(guard.error());
    if (*submitted_at) {
        if (const auto at = row_time(**submitted_at)) guard->submitted_at = *at;
    } else if (const auto requested = row_time(execution->created_at)) {
        // An earlier version recorded no moment of its submission; it came after the
        // request, so at least the works listed before that are not this one's.
        guard->submitted_after = *requested;
    }

    auto report =
        read_back.read_back_work(execution->account_id, title, execution->version_digest, *guard);
    if (!report) return std::unexpected(report.error());

    // The read-back can take long; a take-over that landed meanwhile stands, and the
    // execution is then answered as the final one it has become.
    const std::vector<std::string> expected_status{execution->status};
    const auto left_alone = [&]() -> std::expected<ResumeOutcome, PublishError> {
        auto current = flow.store().get_execution(id);
        if (!current) return store_failure(current.error());
        return ResumeOutcome{id, RecoveryDecision::already_terminal(current->status),
                             current->status, std::move(current->steps)};
    };

    // A work whose id is not known can never be checked against another's: it is not
    // taken as this execution's.
    std::string evidence = std::move(report->evidence);
    if (report->verified && report->work_id && !report->work_id->empty()) {
        auto recorded = flow.store().record_execution_outcome(media_store::ExecutionOutcome{
            .execution_id = id,
            .expected_statuses = expected_status,
            .status = "verified",
            .steps = execution->steps,
            .error = std::nullopt,
            .receipt = media_store::NewReceipt{.execution_id = id,
                                               .work_url = report->work_url.value_or(""),
                                               .status = report->status.value_or("verified"),
                                               .evidence = evidence,
                                               .work_id = report->work_id},
        });
        if (!recorded) return store_failure(recorded.error());
        if (!recorded->work_held_by) {
            if (!recorded->execution_updated) return left_alone();
            auto stored = flow.store().get_execution(id);
            if (!stored) return store_failure(stored.error());
            return ResumeOutcome{id, RecoveryDecision::verified(), std::move(stored->status),
                                 std::move(stored->steps)};
        }
        // The database knows the work as another execution's.
        evidence = "作品 " + *report->work_id + " 已属于执行 " + *recorded->work_held_by +
                   "，不是本次发布的作品：" + evidence;
    }

    // Each unverified resumption leaves its mark, so the owner sees how often the
    // work was looked for.
    std::vector<std::string> steps = std::move(execution->steps);
    steps.emplace_back("recovery_needs_review");
    auto updated = flow.store().update_execution_if(id, expected_status, "submitted_unverified",
                                                    steps, evidence);
    if (!updated) return store_failure(updated.error());
    if (!*updated) return left_alone();
    return ResumeOutcome{id, RecoveryDecision::needs_manual_review(std::move(evidence)),
                         "submitted_unverified", std::move(steps)};
}

}  // namespace veltrim::host
