#pragma once

// The skeleton both platforms' publish flows share: a publication is three phases,
// prepare, submit and read back, each gathering its own evidence and ending with an
// outcome. A platform supplies its pages, its scripts, its submit and its read-back
// rules; everything else is here, so that a rule changed once holds for both.

#include <expected>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrim/agent-harness/error.hpp"
#include "veltrim/platform-runtime/browser_tools.hpp"
#include "veltrim/platform-runtime/publish_outcome.hpp"
#include "veltrim/platform-runtime/publish_types.hpp"
#include "veltrim/platform-runtime/read_back_guard.hpp"
#include "veltrim/platform-runtime/session_bridge.hpp"

namespace veltrim::platform_runtime {

// What a publication answers the publisher, or why it failed.
using PublishResult = std::expected<PublisherOutput, agent_harness::HarnessError>;

// The session bridge a publication or read-back drives the account's browser through.
SessionBridge account_session_bridge(const PublisherConfig& config, BridgePlatform platform);

// What a publication takes from the approved call's arguments: "title", the body and
// "assetPaths" (its text items, in order), each empty when missing or of another
// type. The body is read from the first of `body_members` the call has, even when
// that one is no text. Nothing is trimmed.
struct PublishInput {
    std::string title;
    std::string body;
    std::vector<std::string> asset_paths;

    bool operator==(const PublishInput&) const = default;
};

PublishInput read_publish_input(const nlohmann::json& args,
                                std::initializer_list<std::string_view> body_members = {"body"});

// The evidence a phase gathers, and how the phase ends.
class Phase {
  public:
    Phase() = default;
    explicit Phase(std::vector<std::string> evidence) : evidence_(std::move(evidence)) {}

    void note(std::string text) { evidence_.push_back(std::move(text)); }
    // For what every read may see again: said once is enough.
    void note_once(std::string text);
    const std::vector<std::string>& evidence() const { return evidence_; }

    // The evidence so far with "failed" after it, and the message for the owner.
    PublishOutcome fail(std::string message) const;
    // "{what}: {the operation's error}", as the owner reads it.
    PublishOutcome fail(std::string_view what, const agent_harness::HarnessError& error) const;

    PublishOutcome end(PublishStatus status, std::optional<std::string> work_id = std::nullopt,
                       std::optional<std::string> work_url = std::nullopt) const;

  private:
    std::vector<std::string> evidence_;
};

// How a page poll ended: after how many reads, and whether an answer was taken.
struct PollResult {
    int reads = 0;
    bool accepted = false;
};

// Reads the page with `script` until `accept` takes an answer, at most `max_reads`
// times with a short pause between reads (none after the last). A failed read or
// pause ends the phase: "{read_failed}: {error}" or "{pause_failed}: {error}".
std::expected<PollResult, PublishOutcome> poll_page(
    CommonBrowserTools& tools, const Phase& phase, const std::string& script, int max_reads,
    std::string_view read_failed, std::string_view pause_failed,
    const std::function<bool(const nlohmann::json& answer)>& accept);

// What a submit phase answers.
struct SubmitOutcome {
    PublishOutcome outcome;  // SubmittedUnverified, or NeedsUser
    // Whether the step that hands the work to the platform was sent (even when its
    // answer was an error): from then on the work may exist, and submitting again
    // could publish it twice.
    bool submit_sent = false;
    // When it was sent: a work listed as published well before it is an older one.
    std::optional<TimePoint> sent_at;
};

// The last thing a submit phase does before the step that hands the work to the
// platform: has the submission recorded through `mark`, and answers the moment the
// step is sent, read from `clock` (the machine's clock when empty). When the mark
// refuses, the phase fails with submit_unrecorded and the mark's reason, and the
// step must not be sent.
std::expected<TimePoint, PublishOutcome> record_submission(const Phase& phase, SubmitMark& mark,
                                                           const Clock& clock);

// The three phases of one publication, bound to its page and its input.
struct PublicationPhases {
    // Opens the upload page, waits for the owner's login, hands over the assets and
    // fills the form: Prepared, or NeedsUser.
    std::function<PublishOutcome()> prepare;
    // Records the submission through the mark (record_submission) and sends it.
    std::function<SubmitOutcome(SubmitMark& mark, const Clock& clock)> submit;
    // Looks for the work in the account's list, weighed by the guard.
    std::function<PublishOutcome(const ReadBackGuard& guard)> read_back;
};

// Runs the phases in order. "verified" with the work id when the read-back took the
// work, else "pending" (with what the owner should look at when a work may be listed
// but was not taken); an error "准备阶段失败: {status}" or "提交阶段失败: {status}"
// when preparing or submitting did not complete, marked after_submit once the
// submission was sent. The read-back weighs the listed works by `guard` with the
// moment the submission was sent; once submitted, a read-back that cannot finish
// leaves the work pending, not failed.
PublishResult run_publication(const PublicationPhases& phases, SubmitMark& mark,
                              const ReadBackGuard& guard);

}  // namespace veltrim::platform_runtime
