/*
 * Builds and renders publish outcomes: a needs-user failure carrying its evidence, a short text
 * form of a status, and the verified-or-pending output returned to the caller, whose pending notes
 * come from owner_review_notes.
 */
#include "veltrim/platform-runtime/publish_outcome.hpp"

#include "veltrim/platform-runtime/read_back_guard.hpp"
#include "veltrim/support/text.hpp"

namespace veltrim::platform_runtime {

PublishOutcome needs_user_outcome(const std::vector<std::string>& evidence, std::string message) {
    PublishOutcome outcome{evidence, std::nullopt, std::nullopt,
                           PublishStatus::needs_user(std::move(message))};
    // The marker is added to the copy, so the caller's evidence stays unchanged.
    outcome.evidence.emplace_back("failed");
    return outcome;
}

std::string fmt_publish_status(const PublishStatus& status) {
    switch (status.kind()) {
        case PublishStatus::Kind::Prepared:
            return "Prepared";
        case PublishStatus::Kind::SubmittedUnverified:
            return "SubmittedUnverified";
        case PublishStatus::Kind::Verified:
            return "Verified";
        case PublishStatus::Kind::NeedsUser:
            break;
    }
    // NeedsUser leaves the switch so its quoted message can be appended.
    return "NeedsUser(" + support::debug_quote(status.message()) + ")";
}

PublisherOutput to_publisher_output(const PublishOutcome& outcome) {
    // Every status other than Verified, Prepared included, is reported pending, carrying only the
    // undecided skip notes.
    if (outcome.status.kind() == PublishStatus::Kind::Verified) {
        return {"verified", outcome.work_id};
    }
    return {"pending", std::nullopt, owner_review_notes(outcome.evidence)};
}

}  // namespace veltrim::platform_runtime
