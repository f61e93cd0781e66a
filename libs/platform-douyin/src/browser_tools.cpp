#include "veltrim/platform-douyin/browser_tools.hpp"

namespace veltrim::platform_douyin {

namespace runtime = platform_runtime;

BridgeBrowserTools::BridgeBrowserTools(runtime::SessionBridge bridge, runtime::Pacer& pacer)
    : bridge_(std::move(bridge)), pacer_(pacer) {
    bridge_.platform = runtime::BridgePlatform::Douyin;
}

BridgeResult<nlohmann::json> BridgeBrowserTools::navigate(const std::string& url) {
    return runtime::navigate(bridge_, url);
}

BridgeResult<std::string> BridgeBrowserTools::snapshot() {
    return runtime::snapshot(bridge_);
}

BridgeResult<nlohmann::json> BridgeBrowserTools::evaluate(const std::string& expression) {
    return runtime::evaluate(bridge_, expression);
}

BridgeResult<nlohmann::json> BridgeBrowserTools::type_text(const std::string& ref,
                                                           const std::string& text) {
    return runtime::type_text(bridge_, ref, text);
}

BridgeResult<nlohmann::json> BridgeBrowserTools::click(const std::string& ref) {
    return runtime::click(bridge_, ref);
}

BridgeResult<void> BridgeBrowserTools::pause_short() {
    pacer_.pause(pause_short_duration);
    return {};
}

BridgeResult<void> BridgeBrowserTools::pause_long() {
    pacer_.pause(pause_long_duration);
    return {};
}

}  // namespace veltrim::platform_douyin
