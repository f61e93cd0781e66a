#include "veltrim/platform-xiaohongshu/browser_tools.hpp"

#include "veltrim/platform-runtime/asset_assignment.hpp"

namespace veltrim::platform_xiaohongshu {

namespace runtime = platform_runtime;
using nlohmann::json;

BridgeResult<json> reject_page_error(json value) {
    if (!value.is_object()) return value;
    const auto status = value.find("status");
    if (status == value.end() || *status != "error") return value;
    const auto error = value.find("error");
    const std::string detail =
        error != value.end() && error->is_string() ? error->get<std::string>() : "unknown";
    return std::unexpected(agent_harness::HarnessError::invalid_request("页面求值失败：" + detail));
}

BridgeBrowserTools::BridgeBrowserTools(runtime::SessionBridge bridge, runtime::Pacer& pacer)
    : bridge_(std::move(bridge)), pacer_(pacer) {
    bridge_.platform = runtime::BridgePlatform::Xiaohongshu;
}

BridgeResult<json> BridgeBrowserTools::navigate(const std::string& url) {
    return runtime::navigate(bridge_, url);
}

BridgeResult<std::string> BridgeBrowserTools::snapshot() {
    return runtime::snapshot(bridge_);
}

BridgeResult<json> BridgeBrowserTools::evaluate(const std::string& expression) {
    auto value = runtime::evaluate(bridge_, expression);
    if (!value) return value;
    return reject_page_error(*std::move(value));
}

BridgeResult<json> BridgeBrowserTools::type_text(const std::string& ref, const std::string& text) {
    return runtime::type_text(bridge_, ref, text);
}

BridgeResult<json> BridgeBrowserTools::click(const std::string& ref) {
    return runtime::click(bridge_, ref);
}

BridgeResult<json> BridgeBrowserTools::assign_files(const std::string& selector,
                                                    const std::vector<std::string>& asset_paths) {
    return runtime::assign_files(bridge_, selector, asset_paths);
}

BridgeResult<json> BridgeBrowserTools::press_key(const std::string& key) {
    return runtime::press_key(bridge_, key);
}

BridgeResult<void> BridgeBrowserTools::pause_publish() {
    pacer_.pause(pause_publish_duration);
    return {};
}

BridgeResult<void> BridgeBrowserTools::pause_short() {
    pacer_.pause(pause_short_duration);
    return {};
}

BridgeResult<void> BridgeBrowserTools::pause_long() {
    pacer_.pause(pause_long_duration);
    return {};
}

}  // namespace veltrim::platform_xiaohongshu
