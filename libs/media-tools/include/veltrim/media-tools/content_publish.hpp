#pragma once

#include <memory>
#include <string_view>

#include "veltrim/agent-harness/executor.hpp"
#include "veltrim/media-tools/publisher.hpp"

namespace veltrim::media_tools {

// The tool that publishes a content to a platform account. It only checks that the
// approved call names what was approved (account and content version), hands the
// whole call to the publisher and shapes its answer; it never changes.
class ContentPublishTool final : public agent_harness::Tool {
  public:
    static constexpr std::string_view tool_name = "media.content.publish";

    ContentPublishTool(BridgeLocation bridge_location, std::shared_ptr<const Publisher> publisher);

    const BridgeLocation& bridge_location() const { return bridge_location_; }

    std::string_view name() const override { return tool_name; }
    bool has_side_effects() const override { return true; }

    // Answers {"accountId","status","versionDigest","workId"}: the account and
    // version of the call, the publisher's status and its work id or null. The
    // publisher gets the call's PublishCall; a call that carries none still runs, but
    // its flow is refused every submission: nothing may reach a platform unrecorded.
    std::expected<nlohmann::json, agent_harness::HarnessError> execute(
        const nlohmann::json& args, agent_harness::ToolCallContext& context) const override;

  private:
    BridgeLocation bridge_location_;
    std::shared_ptr<const Publisher> publisher_;
};

}  // namespace veltrim::media_tools
