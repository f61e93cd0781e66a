#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "veltrim/platform-runtime/browser_tools.hpp"
#include "veltrim/platform-runtime/pacer.hpp"
#include "veltrim/platform-runtime/session_bridge.hpp"

namespace veltrim::platform_xiaohongshu {

using platform_runtime::BridgeResult;

// The fixed pauses that give the Xiaohongshu creator pages time to render and to send.
inline constexpr std::chrono::seconds pause_publish_duration{6};
inline constexpr std::chrono::seconds pause_short_duration{2};
inline constexpr std::chrono::seconds pause_long_duration{4};

// A page script of ours answers {"status": "error", "error": …} when it throws; such a
// value fails with "页面求值失败：{}". Any other value is answered as it is.
BridgeResult<nlohmann::json> reject_page_error(nlohmann::json value);

// What the Xiaohongshu flow does to a creator page: the common operations (evaluate
// after reject_page_error) and two of Xiaohongshu's own.
class BrowserTools : public platform_runtime::CommonBrowserTools {
  public:
    virtual BridgeResult<nlohmann::json> press_key(const std::string& key) = 0;
    virtual BridgeResult<void> pause_publish() = 0;
};

// The browser tools of one account: page operations through its session bridge,
// pauses through the pacer. Each asset may have 10 MiB.
class BridgeBrowserTools final : public platform_runtime::BridgeOperations<BrowserTools> {
  public:
    BridgeBrowserTools(platform_runtime::SessionBridge bridge, platform_runtime::Pacer& pacer);

    BridgeResult<nlohmann::json> evaluate(const std::string& expression) override;
    BridgeResult<nlohmann::json> press_key(const std::string& key) override;
    BridgeResult<void> pause_publish() override;
};

}  // namespace veltrim::platform_xiaohongshu
