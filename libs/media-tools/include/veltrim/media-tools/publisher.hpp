#pragma once

// What the content-publish tool needs from whoever publishes.

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "veltrim/agent-harness/error.hpp"
#include "veltrim/agent-harness/executor.hpp"
#include "veltrim/platform-runtime/publish_types.hpp"
#include "veltrim/platform-runtime/runtime_layout.hpp"

namespace veltrim::media_tools {

using platform_runtime::BridgeLocation;
using platform_runtime::PublisherOutput;

class ContentPublishTool;

// What one publication carries beside its approved call, from the approval that runs
// it down to the platform's flow: the mark the flow must make right before the
// platform's submit, and where the publisher leaves what the read-back left to the
// owner. It travels with the call, whatever thread runs it; the approval keeps it for
// the call's whole length.
class PublishCall final : public agent_harness::ToolCallContext {
  public:
    explicit PublishCall(platform_runtime::SubmitMark& mark) : mark(mark) {}

    platform_runtime::SubmitMark& mark;
    // The execution the call publishes; empty for a call that is no publication's.
    std::string execution_id{};
    // Why a work that may be this publication's was not taken; filled by a
    // publication that answered.
    std::vector<std::string> review_notes;
};

// Publishes one approved call. Blocking (a publication can take minutes); called
// from worker threads, possibly several at once.
class Publisher {
  public:
    virtual ~Publisher() = default;

    // `args` is the complete approved call; the tool's bridge location says where
    // the runtime lives.
    virtual std::expected<PublisherOutput, agent_harness::HarnessError> run_publisher_body(
        const ContentPublishTool& tool, const nlohmann::json& args, PublishCall& call) const = 0;
};

}  // namespace veltrim::media_tools
