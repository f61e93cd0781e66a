#pragma once

// What the content-publish tool needs from whoever publishes.

#include <expected>
#include <nlohmann/json_fwd.hpp>

#include "veltrim/agent-harness/error.hpp"
#include "veltrim/platform-runtime/publish_types.hpp"
#include "veltrim/platform-runtime/runtime_layout.hpp"

namespace veltrim::media_tools {

using platform_runtime::BridgeLocation;
using platform_runtime::PublisherOutput;

class ContentPublishTool;

// Publishes one approved call. Blocking (a publication can take minutes); called
// from worker threads, possibly several at once.
class Publisher {
public:
    virtual ~Publisher() = default;

    // `args` is the complete approved call; the tool's bridge location says where
    // the runtime lives.
    virtual std::expected<PublisherOutput, agent_harness::HarnessError> run_publisher_body(
        const ContentPublishTool& tool, const nlohmann::json& args) const = 0;
};

}  // namespace veltrim::media_tools
