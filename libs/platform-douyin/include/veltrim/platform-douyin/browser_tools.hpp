#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrim/platform-douyin/page_scripts.hpp"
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
    // Puts the asset files into the page's file input; answers the page's answer.
    virtual BridgeResult<nlohmann::json> assign_files(
        const std::string& selector, const std::vector<std::string>& asset_paths) = 0;
    // Types the caption into the upload form's rich-text editor; answers the caption
    // script's {"status", "length", "preview"} unjudged.
    virtual BridgeResult<nlohmann::json> fill_caption(const std::string& text) = 0;
    // The platform's id of that listed work, read from its edit page, after which the
    // browser goes back to `return_url`. No id is no failure.
    virtual BridgeResult<std::optional<std::string>> resolve_work_id(
        const ListedCard& card, const std::string& return_url) = 0;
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
    BridgeResult<nlohmann::json> fill_caption(const std::string& text) override;
    BridgeResult<std::optional<std::string>> resolve_work_id(const ListedCard& card,
                                                             const std::string& return_url) override;
    BridgeResult<void> pause_short() override;
    BridgeResult<void> pause_long() override;

  private:
    platform_runtime::SessionBridge bridge_;
    platform_runtime::Pacer& pacer_;
};

// resolve_work_id through the other operations: clicks the card's edit control, waits
// a short pause for the edit page, reads its address and goes back to `return_url`.
BridgeResult<std::optional<std::string>> resolve_work_id_on_page(BrowserTools& tools,
                                                                 const ListedCard& card,
                                                                 const std::string& return_url);

// The work id an edit page's address carries: the first non-empty "mid" value of its
// query (the whole address when it has no "?"), trimmed and taken literally.
std::optional<std::string> work_id_from_edit_url(std::string_view url);

}  // namespace veltrim::platform_douyin
