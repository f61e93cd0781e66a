/*
 * Runs the publish tool. execute rejects a call whose accountId or versionDigest is not text,
 * hands the whole call and a PublishCall to the publisher, and shapes the publisher's answer into
 * JSON.
 */
#include "veltrim/media-tools/content_publish.hpp"

#include "veltrim/support/json_members.hpp"

namespace veltrim::media_tools {

using agent_harness::HarnessError;

namespace {

// Stands in where the call is no publication's.
class RefusingMark final : public platform_runtime::SubmitMark {
  public:
    // Fails every submission, so a flow handed this mark cannot record one for a call that no
    // execution owns.
    std::expected<void, std::string> mark_submitted() override {
        return std::unexpected("没有可登记提交的执行");
    }
};

}  // namespace

ContentPublishTool::ContentPublishTool(BridgeLocation bridge_location,
                                       std::shared_ptr<const Publisher> publisher)
    : bridge_location_(std::move(bridge_location)), publisher_(std::move(publisher)) {}

std::expected<nlohmann::json, HarnessError> ContentPublishTool::execute(
    const nlohmann::json& args, agent_harness::ToolCallContext& context) const {
    // Both checks come before the publisher starts, so a call that does not say
    // what was approved never reaches a platform.
    const auto account_id = support::text_member(args, "accountId");
    if (!account_id)
        return std::unexpected(HarnessError::invalid_request("missing accountId in approved call"));
    const auto version_digest = support::text_member(args, "versionDigest");
    if (!version_digest) {
        return std::unexpected(
            HarnessError::invalid_request("missing versionDigest in approved call"));
    }

    RefusingMark refusing;
    PublishCall unmarked(refusing);
    // Null when the harness context is not a PublishCall; the local call with the refusing mark
    // then stands in, and it lives only for this execute.
    auto* publication = dynamic_cast<PublishCall*>(&context);
    auto published = publisher_->run_publisher_body(
        *this, args, publication != nullptr ? *publication : unmarked);
    // Publisher errors pass through unchanged.
    if (!published) return std::unexpected(published.error());
    // nlohmann::json stores these keys sorted, and a missing work id becomes JSON null.
    return nlohmann::json{
        {"accountId", *account_id},
        {"status", published->status},
        {"versionDigest", *version_digest},
        {"workId", published->work_id ? nlohmann::json(*published->work_id) : nlohmann::json()},
    };
}

}  // namespace veltrim::media_tools
