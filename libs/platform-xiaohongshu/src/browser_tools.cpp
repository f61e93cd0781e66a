/*
 * Gives the Xiaohongshu flow its browser tools over one account's session bridge. The common
 * bridge operations do the work, set up with the Xiaohongshu platform tag, the short and long
 * pauses and the pacer. Only evaluate adds a step of its own: it turns a script's error answer
 * into a failure.
 */
#include "veltrim/platform-xiaohongshu/browser_tools.hpp"

#include "veltrim/support/json_members.hpp"

namespace veltrim::platform_xiaohongshu {

namespace runtime = platform_runtime;
using nlohmann::json;

// Only an object whose "status" equals "error" fails. Arrays, plain values and objects without
// that status pass unchanged. When text_member finds no "error" text, the message ends in
// "unknown".
BridgeResult<json> reject_page_error(json value) {
    if (!value.is_object()) return value;
    const auto status = value.find("status");
    if (status == value.end() || *status != "error") return value;
    const std::string detail = support::text_member(value, "error").value_or("unknown");
    return std::unexpected(agent_harness::HarnessError::invalid_request("页面求值失败：" + detail));
}

BridgeBrowserTools::BridgeBrowserTools(runtime::SessionBridge bridge, runtime::Pacer& pacer)
    : BridgeOperations(std::move(bridge), runtime::BridgePlatform::Xiaohongshu,
                       {pause_short_duration, pause_long_duration}, pacer) {}

BridgeResult<json> BridgeBrowserTools::evaluate(const std::string& expression) {
    auto value = BridgeOperations::evaluate(expression);
    // A bridge failure is passed on as it is, before the page's answer is checked.
    if (!value) return value;
    return reject_page_error(*std::move(value));
}

BridgeResult<json> BridgeBrowserTools::press_key(const std::string& key) {
    return runtime::press_key(bridge(), key);
}

BridgeResult<void> BridgeBrowserTools::pause_publish() {
    // This waits for pause_publish_duration, six seconds, through the pacer.
    return pause(pause_publish_duration);
}

}  // namespace veltrim::platform_xiaohongshu
