#include "veltrim/host/recovery/resume.hpp"

#include <algorithm>
#include <chrono>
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

// The instant of a business row's time stamp, SQLite's datetime('now') in UTC
// ("2024-03-08 02:00:30"); nothing for any other text.
std::optional<std::chrono::sys_seconds> row_time(std::string_view text) {
    using namespace std::chrono;
    const auto number = [&](std::size_t at, std::size_t digits) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    return sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second);
}

}  // namespace

nlohmann::ordered_json serialize_recovery_decision(const RecoveryDecision& decision) {
    const char* name = nullptr;
    switch (decision.kind()) {
        case RecoveryDecision::Kind::AlreadyTerminal: name = "alreadyTerminal"; break;
        case RecoveryDecision::Kind::NeedsManualReview: name = "needsManualReview"; break;
        case RecoveryDecision::Kind::Verified: name = "verified"; break;
        case RecoveryDecision::Kind::ResubmitAllowed: return "resubmitAllowed";
    }
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object[name] = decision.text();
    return object;
}

nlohmann::ordered_json serialize_resume_outcome(const ResumeOutcome& outcome) {
    return {
        {"executionId", outcome.execution_id},
        {"decision", serialize_recovery_decision(outcome.decision)},
        {"status", outcome.status},
        {"steps", outcome.steps},
    };
}

std::expected<ResumeOutcome, PublishError> resume_execution(const PublishFlow& flow, const ReadBackAdapter& read_back,
                                                            std::string_view execution_id) {
    const std::string id(execution_id);
    // One resumption or approval of an execution at a time: a second resumption waits
    // and then finds what the first one left, so one verification writes one receipt.
    const auto held = flow.execution_locks().lock(id);
    auto execution = flow.store().get_execution(id);
    if (!execution) return store_failure(execution.error());

    if (is_terminal(execution->status)) {
        return ResumeOutcome{id, RecoveryDecision::already_terminal(execution->status), execution->status,
                             execution->steps};
    }
    // Only a submission can have left a work on the platform; anything earlier may
    // simply be requested again.
    if (std::ranges::find(execution->steps, "submitted") == execution->steps.end()) {
        return ResumeOutcome{id, RecoveryDecision::resubmit_allowed(), execution->status, execution->steps};
    }

    // A content deleted since is still read back: without a title the platform
    // answers why it cannot look.
    const auto content = flow.store().get_content(execution->content_id);
    const std::string title = content ? content->title : "";

    // A work listed well before the submission was recorded, or one that another
    // execution's receipt holds, is not this execution's work.
    auto submitted_at = flow.store().execution_submitted_at(id);
    if (!submitted_at) return store_failure(submitted_at.error());
    auto claimed = flow.store().list_claimed_work_ids(id);
    if (!claimed) return store_failure(claimed.error());
    ReadBackGuard guard{.submitted_at = std::nullopt, .claimed_work_ids = {claimed->begin(), claimed->end()}};
    if (*submitted_at) {
        if (const auto at = row_time(**submitted_at)) guard.submitted_at = *at;
    }

    auto report = [&] {
        // The same profile must not be driven by a publication and a read-back at once.
        const auto profile = flow.account_locks().lock(execution->account_id);
        return read_back.read_back_work(execution->account_id, title, execution->version_digest, guard);
    }();
    if (!report) return std::unexpected(report.error());

    // The read-back can take long; a take-over that landed meanwhile stands, and the
    // execution is then answered as the final one it has become.
    const std::vector<std::string> expected_status{execution->status};
    const auto left_alone = [&]() -> std::expected<ResumeOutcome, PublishError> {
        auto current = flow.store().get_execution(id);
        if (!current) return store_failure(current.error());
        return ResumeOutcome{id, RecoveryDecision::already_terminal(current->status), current->status,
                             std::move(current->steps)};
    };

    if (report->verified) {
        auto updated = flow.store().update_execution_if(id, expected_status, "verified", execution->steps, std::nullopt);
        if (!updated) return store_failure(updated.error());
        if (!*updated) return left_alone();
        auto receipt = flow.store().record_receipt(media_store::NewReceipt{
            .execution_id = id,
            .work_url = report->work_url.value_or(""),
            .status = report->status.value_or("verified"),
            .evidence = report->evidence,
            .work_id = report->work_id,
        });
        if (!receipt) return store_failure(receipt.error());
        auto stored = flow.store().get_execution(id);
        if (!stored) return store_failure(stored.error());
        return ResumeOutcome{id, RecoveryDecision::verified(), std::move(stored->status), std::move(stored->steps)};
    }

    // Each unverified resumption leaves its mark, so the owner sees how often the
    // work was looked for.
    std::vector<std::string> steps = std::move(execution->steps);
    steps.emplace_back("recovery_needs_review");
    auto updated = flow.store().update_execution_if(id, expected_status, "submitted_unverified", steps, report->evidence);
    if (!updated) return store_failure(updated.error());
    if (!*updated) return left_alone();
    return ResumeOutcome{id, RecoveryDecision::needs_manual_review(std::move(report->evidence)), "submitted_unverified",
                         std::move(steps)};
}

}  // namespace veltrim::host
