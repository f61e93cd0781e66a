#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrim/platform-douyin/page_scripts.hpp"
#include "veltrim/platform-runtime/browser_tools.hpp"
#include "veltrim/platform-runtime/pacer.hpp"
#include "veltrim/platform-runtime/session_bridge.hpp"

namespace veltrim::platform_douyin {

using platform_runtime::BridgeResult;

// The fixed pauses that give the Douyin creator pages time to render and to send.
inline constexpr std::chrono::seconds pause_short_duration{3};
inline constexpr std::chrono::seconds pause_long_duration{5};

// What the Douyin flows do to a creator page: the common operations (the expression's
// value answered as it is: the flow judges it) and two of Douyin's own.
class BrowserTools : public platform_runtime::CommonBrowserTools {
  public:
    // Types the caption into the upload form's rich-text editor; answers the caption
    // script's {"status", "length", "preview"} unjudged.
    virtual BridgeResult<nlohmann::json> fill_caption(const std::string& text) = 0;
    // The platform's id of that listed work, read from its edit page, after which the
    // browser goes back to `return_url`. No id is no failure.
    virtual BridgeResult<std::optional<std::string>> resolve_work_id(
        const ListedCard& card, const std::string& return_url) = 0;
};

// The browser tools of one account: page operations through its session bridge,
// pauses through the pacer.
class BridgeBrowserTools final : public platform_runtime::BridgeOperations<BrowserTools> {
  public:
    BridgeBrowserTools(platform_runtime::SessionBridge bridge, platform_runtime::Pacer& pacer);

    BridgeResult<nlohmann::json> fill_caption(const std::string& text) override;
    BridgeResult<std::optional<std::string>> resolve_work_id(
        const ListedCard& card, const std::string& return_url) override;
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
