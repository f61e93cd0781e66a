#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

// Everything the Xiaohongshu flow does to a creator page. The flow holds it by this
// interface so that tests can drive it with a scripted page.
class BrowserTools {
  public:
    virtual ~BrowserTools() = default;

    virtual BridgeResult<nlohmann::json> navigate(const std::string& url) = 0;
    virtual BridgeResult<std::string> snapshot() = 0;
    // The expression's value, after reject_page_error.
    virtual BridgeResult<nlohmann::json> evaluate(const std::string& expression) = 0;
    virtual BridgeResult<nlohmann::json> type_text(const std::string& ref,
                                                   const std::string& text) = 0;
    virtual BridgeResult<nlohmann::json> click(const std::string& ref) = 0;
    // Puts the asset files into the page's file input; each may have 10 MiB.
    virtual BridgeResult<nlohmann::json> assign_files(
        const std::string& selector, const std::vector<std::string>& asset_paths) = 0;
    virtual BridgeResult<nlohmann::json> press_key(const std::string& key) = 0;
    virtual BridgeResult<void> pause_publish() = 0;
    virtual BridgeResult<void> pause_short() = 0;
    virtual BridgeResult<void> pause_long() = 0;
};

// The browser tools of one account: page operations through its session bridge,
// pauses through the pacer.
class BridgeBrowserTools final : public BrowserTools {
  public:
    BridgeBrowserTools(platform_runtime::SessionBridge bridge, platform_runtime::Pacer& pacer);

    BridgeResult<nlohmann::json> navigate(const std::string& url) override;
    BridgeResult<std::string> snapshot() override;
    BridgeResult<nlohmann::json> evaluate(const std::string& expression) override;
    BridgeResult<nlohmann::json> type_text(const std::string& ref,
                                           const std::string& text) override;
    BridgeResult<nlohmann::json> click(const std::string& ref) override;
    BridgeResult<nlohmann::json> assign_files(const std::string& selector,
                                              const std::vector<std::string>& asset_paths) override;
    BridgeResult<nlohmann::json> press_key(const std::string& key) override;
    BridgeResult<void> pause_publish() override;
    BridgeResult<void> pause_short() override;
    BridgeResult<void> pause_long() override;

  private:
    platform_runtime::SessionBridge bridge_;
    platform_runtime::Pacer& pacer_;
};

}  // namespace veltrim::platform_xiaohongshu
