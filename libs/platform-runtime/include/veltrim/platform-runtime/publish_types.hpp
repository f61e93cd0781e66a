#pragma once

// The types a platform publish flow shares with the publisher that calls it and the
// content-publish tool that calls the publisher. Kept free of heavy includes.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrim::platform_runtime {

// What a publication answers: "verified" (with the work id read back, when one was
// found) or "pending".
struct PublisherOutput {
    std::string status;
    std::optional<std::string> work_id;
    // Why a work that may be this publication's was not taken ("skipped:shared_with(…)"
    // and the like), for the owner who has to decide instead.
    std::vector<std::string> review_notes{};

    bool operator==(const PublisherOutput&) const = default;
};

// The four paths a platform flow (or the Douyin read-back) works with: the account's
// browser profile folder, the runtime's interpreter, the session bridge script and
// the account's session folder.
struct PublisherConfig {
    std::filesystem::path profile_dir;
    std::filesystem::path python;
    std::filesystem::path bridge_script;
    std::filesystem::path session_dir;

    bool operator==(const PublisherConfig&) const = default;
};

// What a flow asks right before the one step that hands the work to the platform
// (Douyin's publish click, Xiaohongshu's submitting Enter): to record, durably and
// before that step, that the platform is about to take the work. Once the step is
// sent the work may exist whatever happens next, so only a recorded submission may
// be sent. The publish pipeline supplies it; the flows know nothing of its stores.
class SubmitMark {
  public:
    virtual ~SubmitMark() = default;

    // Nothing when the submission is recorded and may be sent; otherwise why it is
    // not, and the flow must stop without sending it. Blocking.
    virtual std::expected<void, std::string> mark_submitted() = 0;
};

// How a flow's submit phase fails when the mark refused: the submission was not sent.
// The mark's reason follows after ": ".
inline constexpr std::string_view submit_unrecorded = "发布前登记失败，未点击发布";

}  // namespace veltrim::platform_runtime
