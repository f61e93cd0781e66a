#pragma once

// What a publish flow does to a creator page. Both platforms' flows use the same six
// page operations and two pauses; each platform's own interface adds what only its
// flow does. The flows hold their tools by that interface, so that tests can drive
// them with a scripted page.

#include <chrono>
#include <concepts>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "veltrim/platform-runtime/asset_assignment.hpp"
#include "veltrim/platform-runtime/pacer.hpp"
#include "veltrim/platform-runtime/session_bridge.hpp"

namespace veltrim::platform_runtime {

class CommonBrowserTools {
  public:
    virtual ~CommonBrowserTools() = default;

    virtual BridgeResult<nlohmann::json> navigate(const std::string& url) = 0;
    virtual BridgeResult<std::string> snapshot() = 0;
    // The expression's value. Whether a page script's own error report fails the
    // step is the platform's rule.
    virtual BridgeResult<nlohmann::json> evaluate(const std::string& expression) = 0;
    virtual BridgeResult<nlohmann::json> type_text(const std::string& ref,
                                                   const std::string& text) = 0;
    virtual BridgeResult<nlohmann::json> click(const std::string& ref) = 0;
    // Puts the asset files into the page's file input, within the platform's size
    // limits; answers the page's answer.
    virtual BridgeResult<nlohmann::json> assign_files(
        const std::string& selector, const std::vector<std::string>& asset_paths) = 0;
    // The platform's fixed pauses that give its pages time to render and to send.
    virtual BridgeResult<void> pause_short() = 0;
    virtual BridgeResult<void> pause_long() = 0;
};

// How long a platform's short and long pauses wait.
struct PauseDurations {
    std::chrono::milliseconds short_pause;
    std::chrono::milliseconds long_pause;
};

// The common operations of one account's browser: page operations through its
// session bridge, pauses through the pacer. `Tools` is the platform's interface; the
// platform's bridge tools derive from this and add their own operations. The bridge
// reports failures and limits assets as `platform` does, whatever it was built for.
template <std::derived_from<CommonBrowserTools> Tools>
class BridgeOperations : public Tools {
  public:
    BridgeResult<nlohmann::json> navigate(const std::string& url) override {
        return platform_runtime::navigate(bridge_, url);
    }
    BridgeResult<std::string> snapshot() override { return platform_runtime::snapshot(bridge_); }
    BridgeResult<nlohmann::json> evaluate(const std::string& expression) override {
        return platform_runtime::evaluate(bridge_, expression);
    }
    BridgeResult<nlohmann::json> type_text(const std::string& ref,
                                           const std::string& text) override {
        return platform_runtime::type_text(bridge_, ref, text);
    }
    BridgeResult<nlohmann::json> click(const std::string& ref) override {
        return platform_runtime::click(bridge_, ref);
    }
    BridgeResult<nlohmann::json> assign_files(
        const std::string& selector, const std::vector<std::string>& asset_paths) override {
        return platform_runtime::assign_files(bridge_, selector, asset_paths);
    }
    BridgeResult<void> pause_short() override { return pause(pauses_.short_pause); }
    BridgeResult<void> pause_long() override { return pause(pauses_.long_pause); }

  protected:
    BridgeOperations(SessionBridge bridge, BridgePlatform platform, PauseDurations pauses,
                     Pacer& pacer)
        : bridge_(std::move(bridge)), pauses_(pauses), pacer_(pacer) {
        bridge_.platform = platform;
    }

    const SessionBridge& bridge() const { return bridge_; }

    // A pause of the platform's own beside the two common ones.
    BridgeResult<void> pause(std::chrono::milliseconds duration) {
        pacer_.pause(duration);
        return {};
    }

  private:
    SessionBridge bridge_;
    PauseDurations pauses_;
    Pacer& pacer_;
};

}  // namespace veltrim::platform_runtime
