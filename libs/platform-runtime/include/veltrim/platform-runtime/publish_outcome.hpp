#pragma once

// What the phases of a platform publish flow (and the Douyin read-back) answer one
// another. None of it leaves the flow: the flow's last step reduces its final outcome
// to a PublisherOutput.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrim/platform-runtime/publish_types.hpp"

namespace veltrim::platform_runtime {

// The state a phase reached. NeedsUser carries a Chinese message saying what the
// owner must do (log in, pass a challenge) or which step failed.
class PublishStatus {
  public:
    enum class Kind { Prepared, SubmittedUnverified, Verified, NeedsUser };

    static PublishStatus prepared() { return PublishStatus(Kind::Prepared, {}); }
    static PublishStatus submitted_unverified() {
        return PublishStatus(Kind::SubmittedUnverified, {});
    }
    static PublishStatus verified() { return PublishStatus(Kind::Verified, {}); }
    static PublishStatus needs_user(std::string message) {
        return PublishStatus(Kind::NeedsUser, std::move(message));
    }

    Kind kind() const { return kind_; }
    bool is_needs_user() const { return kind_ == Kind::NeedsUser; }
    // Empty unless NeedsUser.
    const std::string& message() const { return message_; }

    bool operator==(const PublishStatus&) const = default;

  private:
    PublishStatus(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

// The result of one phase: what it saw step by step, what it learned of the work, and
// where it got to.
struct PublishOutcome {
    std::vector<std::string> evidence;
    std::optional<std::string> work_id;
    std::optional<std::string> work_url;
    PublishStatus status;

    bool operator==(const PublishOutcome&) const = default;
};

// How a phase ends when one of its steps fails: a copy of the evidence so far with
// "failed" after it, nothing learned of the work, and the message for the owner.
PublishOutcome needs_user_outcome(const std::vector<std::string>& evidence, std::string message);

// The status as it stands inside error texts and read-back evidence: "Prepared",
// "SubmittedUnverified", "Verified" or NeedsUser("…") with the message quoted by
// support::debug_quote.
std::string fmt_publish_status(const PublishStatus& status);

// The flow's answer to the publisher: "verified" with the work id (when one was
// found) for a verified outcome, "pending" without a work id for any other, with the
// read-back's evidence that leaves a possible work to the owner.
PublisherOutput to_publisher_output(const PublishOutcome& outcome);

// Where on a creator site a flow finds what it needs. A role is matched against the
// role part of a snapshot line and a name against its quoted name; file_input is a
// CSS selector.
struct PageSelectors {
    std::string file_input;
    std::string title_role;
    std::string title_name;
    std::string editor_role;
    std::string caption_placeholder;  // empty where the site's editor needs none
    std::string button_role;
    std::string button_name;

    bool operator==(const PageSelectors&) const = default;
};

// The fixed addresses of one creator site: the page a work is uploaded on and the
// page that lists the owner's works.
struct CreatorPages {
    std::string upload_url;
    std::string manage_url;
    PageSelectors selectors;

    bool operator==(const CreatorPages&) const = default;
};

}  // namespace veltrim::platform_runtime
