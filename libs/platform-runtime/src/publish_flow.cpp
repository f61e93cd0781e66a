/*
 * Drives a publication through its prepare, submit and read-back phases, and supplies the helpers
 * those phases share. read_publish_input pulls the title, body and asset paths out of tool
 * arguments. Phase gathers evidence strings and turns them into PublishOutcome values. poll_page
 * re-runs a page script until a predicate accepts the answer or a read budget runs out.
 * run_publication copies the submission's send time into the read-back guard, so the read-back can
 * place listed cards against it.
 */
#include "veltrim/platform-runtime/publish_flow.hpp"

#include <algorithm>
#include <utility>

#include "veltrim/support/json_members.hpp"

namespace veltrim::platform_runtime {

using agent_harness::HarnessError;
using nlohmann::json;
using support::json_member;
using support::text_member;

namespace {

// Turns a failed phase's status into an invalid-request error prefixed by the phase label, and
// records on it whether the submission had already been sent when the phase failed.
std::unexpected<HarnessError> phase_failed(std::string_view phase, const PublishStatus& status,
                                           bool after_submit) {
    HarnessError error =
        HarnessError::invalid_request(std::string(phase) + ": " + fmt_publish_status(status));
    error.after_submit = after_submit;
    return std::unexpected(std::move(error));
}

// The text items of a JSON array, in order; anything else in it, or a value that is
// no array, gives nothing.
std::vector<std::string> collect_string_items(const json& value) {
    std::vector<std::string> items;
    if (!value.is_array()) return items;
    for (const json& item : value) {
        if (item.is_string()) items.push_back(item.get<std::string>());
    }
    return items;
}

}  // namespace

// The brace initializer fills the four path fields in declaration order. The platform is set
// afterwards.
SessionBridge account_session_bridge(const PublisherConfig& config, BridgePlatform platform) {
    SessionBridge bridge{config.profile_dir, config.python, config.bridge_script,
                         config.session_dir};
    bridge.platform = platform;
    return bridge;
}

// The body comes from the first listed member that is present at all. A present member that
// text_member finds no text in gives an empty body rather than falling through to the next name.
// For example, with {"content","desc"} and args {"content":5,"desc":"x"} the body is empty. A
// missing title also gives an empty string.
PublishInput read_publish_input(const json& args,
                                std::initializer_list<std::string_view> body_members) {
    PublishInput input;
    input.title = text_member(args, "title").value_or("");
    for (const std::string_view member : body_members) {
        if (json_member(args, member) == nullptr) continue;
        input.body = text_member(args, member).value_or("");
        break;
    }
    // Only string items are kept, and a non-array member gives an empty list.
    if (const json* paths = json_member(args, "assetPaths")) {
        input.asset_paths = collect_string_items(*paths);
    }
    return input;
}

// The check is a linear scan for exactly equal text, so only identical notes are dropped.
void Phase::note_once(std::string text) {
    if (std::ranges::find(evidence_, text) == evidence_.end()) note(std::move(text));
}

// The outcome carries the evidence gathered so far, and needs_user_outcome appends its "failed"
// marker after it.
PublishOutcome Phase::fail(std::string message) const {
    return needs_user_outcome(evidence_, std::move(message));
}

PublishOutcome Phase::fail(std::string_view what, const HarnessError& error) const {
    return fail(std::string(what) + ": " + error.display());
}

// The evidence is copied, so each call returns a snapshot and the Phase keeps its own list.
PublishOutcome Phase::end(PublishStatus status, std::optional<std::string> work_id,
                          std::optional<std::string> work_url) const {
    return {evidence_, std::move(work_id), std::move(work_url), std::move(status)};
}

std::expected<PollResult, PublishOutcome> poll_page(
    CommonBrowserTools& tools, const Phase& phase, const std::string& script, int max_reads,
    std::string_view read_failed, std::string_view pause_failed,
    const std::function<bool(const json& answer)>& accept) {
    // Reads count from 1, so PollResult reports how many evaluations were made. With max_reads 3
    // and no acceptance, it evaluates three times, pauses twice and returns {3,false}. A max_reads
    // of 0 or less still makes one read, and no pause follows the last read.
    for (int reads = 1;; ++reads) {
        const auto answer = tools.evaluate(script);
        if (!answer) return std::unexpected(phase.fail(read_failed, answer.error()));
        if (accept(*answer)) return PollResult{reads, true};
        if (reads >= max_reads) return PollResult{reads, false};
        if (auto paused = tools.pause_short(); !paused) {
            return std::unexpected(phase.fail(pause_failed, paused.error()));
        }
    }
}

std::expected<TimePoint, PublishOutcome> record_submission(const Phase& phase, SubmitMark& mark,
                                                           const Clock& clock) {
    // The step is the point of no return: it is recorded before it is sent, so that no
    // end of the program can leave a submission nobody knows about.
    if (auto marked = mark.mark_submitted(); !marked) {
        // If the mark cannot be written, the send must not happen, so the failure becomes a
        // needs-user outcome.
        return std::unexpected(phase.fail(std::string(submit_unrecorded) + ": " + marked.error()));
    }
    // An empty clock function falls back to system time.
    return clock ? clock() : std::chrono::system_clock::now();
}

PublishResult run_publication(const PublicationPhases& phases, SubmitMark& mark,
                              const ReadBackGuard& guard) {
    // A prepare failure stops the run before anything is sent, hence after_submit is false.
    const PublishOutcome prepared = phases.prepare();
    if (prepared.status.is_needs_user()) {
        return phase_failed("准备阶段失败", prepared.status, false);
    }
    const SubmitOutcome submitted = phases.submit(mark, guard.clock);
    if (submitted.outcome.status.is_needs_user()) {
        // A submit failure passes on whether the send had already happened.
        return phase_failed("提交阶段失败", submitted.outcome.status, submitted.submit_sent);
    }
    // The work was submitted: a read-back that cannot finish leaves it pending.
    ReadBackGuard submitted_guard = guard;
    submitted_guard.submitted_at = submitted.sent_at;
    const PublishOutcome read = phases.read_back(submitted_guard);
    // Once the work has been sent, a read-back that ends in needs-user falls back to the submit
    // outcome. The call then still succeeds, instead of returning an error for work that was
    // already submitted.
    return to_publisher_output(read.status.is_needs_user() ? submitted.outcome : read);
}

}  // namespace veltrim::platform_runtime
