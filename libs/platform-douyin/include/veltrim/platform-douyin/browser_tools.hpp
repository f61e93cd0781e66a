#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "veltrim/platform-runtime/pacer.hpp"
#include "veltrim/platform-runtime/session_bridge.hpp"

namespace veltrim::platform_douyin {

using platform_runtime::BridgeResult;

// The fixed pauses that give the Douyin creator pages time to render and to send.
inline constexpr std::chrono::seconds pause_short_duration{3};
inline constexpr std::chrono::seconds pause_long_duration{5};

// Everything the Douyin flows do to a creator page. The flows hold it by this
// interface so that tests can drive them with a scripted page.
class BrowserTools {
  public:
    virtual ~BrowserTools() = default;

    virtual BridgeResult<nlohmann::json> navigate(const std::string& url) = 0;
    virtual BridgeResult<std::string> snapshot() = 0;
    // The expression's value, answered as it is: the flow judges it.
    virtual BridgeResult<nlohmann::json> evaluate(const std::string& expression) = 0;
    virtual BridgeResult<nlohmann::json> type_text(const std::string& ref,
                                                   const std::string& text) = 0;
    virtual BridgeResult<nlohmann::json> click(const std::string& ref) = 0;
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
    BridgeResult<void> pause_short() override;
    BridgeResult<void> pause_long() override;

  private:
    platform_runtime::SessionBridge bridge_;
    platform_runtime::Pacer& pacer_;
};

}  // namespace veltrim::platform_douyin
