#pragma once

// What became of a publication whose outcome was not confirmed. Resuming never
// publishes again: it reads a submitted work back, or says the execution is final or
// free to be requested again.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "veltrim/host/publish/publish_flow.hpp"
#include "veltrim/host/recovery/read_back.hpp"

namespace veltrim::host {

class RecoveryDecision {
  public:
    enum class Kind { AlreadyTerminal, NeedsManualReview, Verified, ResubmitAllowed };

    // The execution is final; carries its status.
    static RecoveryDecision already_terminal(std::string status) {
        return {Kind::AlreadyTerminal, std::move(status)};
    }
    // The read-back did not verify the work; carries its evidence.
    static RecoveryDecision needs_manual_review(std::string evidence) {
        return {Kind::NeedsManualReview, std::move(evidence)};
    }
    static RecoveryDecision verified() { return {Kind::Verified, "平台回读到对应作品"}; }
    // The execution never reached the platform: a new request may publish it.
    static RecoveryDecision resubmit_allowed() { return {Kind::ResubmitAllowed, {}}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }  // empty for ResubmitAllowed

    bool operator==(const RecoveryDecision&) const = default;

  private:
    RecoveryDecision(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

struct ResumeOutcome {
    std::string execution_id;
    RecoveryDecision decision;
    std::string status;  // the execution's status after the resumption
    std::vector<std::string> steps;

    bool operator==(const ResumeOutcome&) const = default;
};

// Sorts the execution: "failed", "verified" and "takeover" are answered as they are;
// one with a "submitted" step is read back, for the title it published, under its
// account's lock (the claimed works and the account's other publications read once
// the lock is held) and
// becomes "verified" with a receipt and the claim on its work, written in one commit,
// or stays "submitted_unverified" for manual review with the evidence as its error
// (so does one whose work id is unknown or already another execution's); any other
// is free to be requested again. Holds the execution's lock throughout (waiting for
// an approval or resumption of it that runs); a take-over that lands during the
// read-back stands and is answered as final. Blocking.
std::expected<ResumeOutcome, PublishError> resume_execution(const PublishFlow& flow,
                                                            const ReadBackAdapter& read_back,
                                                            std::string_view execution_id);

}  // namespace veltrim::host
