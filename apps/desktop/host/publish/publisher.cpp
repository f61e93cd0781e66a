#include "veltrim/host/publish/publisher.hpp"

#include <string>
#include <utility>

#include "veltrim/support/json_members.hpp"

namespace veltrim::host {

using agent_harness::HarnessError;

std::expected<PublisherOutput, HarnessError> platform_publish_body(
    const platform_runtime::BridgeLocation& location, const nlohmann::json& args,
    const PlatformEntries& entries, SubmitMark& mark, const ReadBackFacts& facts,
    const std::string& execution_id) {
    const std::string account_id = support::text_member(args, "accountId").value_or("");

    const PlatformEntry* entry = nullptr;
    const char* failure_prefix = nullptr;
    if (account_id.starts_with("xhs-")) {
        entry = &entries.xiaohongshu;
        failure_prefix = "小红书执行器失败：";
    } else if (account_id.starts_with("dy-")) {
        entry = &entries.douyin;
        failure_prefix = "抖音执行器失败：";
    } else {
        return PublisherOutput{"pending", std::nullopt};
    }

    // The account id becomes a folder name; one that could step outside the
    // accounts folder never reaches a browser.
    auto account = platform_runtime::account_dir(location.data_dir, account_id);
    if (!account) return std::unexpected(HarnessError::invalid_request(account.error().display()));
    const PublisherConfig config{
        platform_runtime::profile_dir(*account),
        platform_runtime::runtime_python(platform_runtime::runtime_root(location.data_dir)),
        location.bridge_script,
        platform_runtime::session_dir(*account),
    };

    // A work another publication's receipt holds was on the platform before this one,
    // and a work of the account's other publications may be listed beside it.
    // Weighed by the title the call publishes, frozen at the request.
    auto guard = facts(account_id, support::text_member(args, "title").value_or(""), execution_id);
    if (!guard)
        return std::unexpected(HarnessError::invalid_request(failure_prefix + guard.error()));

    auto published = (*entry)(config, args, mark, *guard);
    if (published) return published;
    HarnessError wrapped =
        HarnessError::invalid_request(failure_prefix + published.error().display());
    wrapped.after_submit = published.error().after_submit;
    return std::unexpected(std::move(wrapped));
}

std::expected<PublisherOutput, HarnessError> PlatformPublisher::run_publisher_body(
    const media_tools::ContentPublishTool& tool, const nlohmann::json& args,
    media_tools::PublishCall& call) const {
    auto published = platform_publish_body(tool.bridge_location(), args, entries_, call.mark,
                                           facts_, call.execution_id);
    if (published) call.review_notes = published->review_notes;
    return published;
}

}  // namespace veltrim::host
