/*
 * Drives a browser session for the Douyin creator site. The constructor passes the bridge, the
 * short and long pauses and the pacer to BridgeOperations. resolve_work_id_on_page learns a listed
 * card's id in four steps: it clicks the card's edit control, pauses, reads the page address and
 * navigates back to return_url. It then takes the id from that address's "mid" query parameter.
 */
#include "veltrim/platform-douyin/browser_tools.hpp"

#include "veltrim/platform-douyin/page_scripts.hpp"
#include "veltrim/platform-douyin/publish_flow.hpp"
#include "veltrim/support/white_space.hpp"

namespace veltrim::platform_douyin {

namespace runtime = platform_runtime;

BridgeBrowserTools::BridgeBrowserTools(runtime::SessionBridge bridge, runtime::Pacer& pacer)
    : BridgeOperations(std::move(bridge), runtime::BridgePlatform::Douyin,
                       {pause_short_duration, pause_long_duration}, pacer) {}

BridgeResult<nlohmann::json> BridgeBrowserTools::fill_caption(const std::string& text) {
    return evaluate(caption_expression(text, dy_selectors().caption_placeholder));
}

BridgeResult<std::optional<std::string>> BridgeBrowserTools::resolve_work_id(
    const ListedCard& card, const std::string& return_url) {
    return resolve_work_id_on_page(*this, card, return_url);
}

// A card the page did not click gives nullopt before any pause or navigation, so the browser stays
// where it was.
BridgeResult<std::optional<std::string>> resolve_work_id_on_page(BrowserTools& tools,
                                                                 const ListedCard& card,
                                                                 const std::string& return_url) {
    const auto clicked = tools.evaluate(card_click_expression(card));
    if (!clicked) return std::unexpected(clicked.error());
    // Only the JSON value true says the edit page is opening.
    if (!clicked->is_object() ||
        clicked->value("clicked", nlohmann::json()) != nlohmann::json(true))
        return std::nullopt;

    // The edit page needs time to load before its address is final.
    if (auto paused = tools.pause_short(); !paused) return std::unexpected(paused.error());
    const auto located = tools.evaluate(std::string(location_expression));
    if (!located) return std::unexpected(located.error());
    const nlohmann::json href =
        located->is_object() ? located->value("href", nlohmann::json()) : nlohmann::json();
    // A missing or non-string href leaves the address empty, and an empty address yields no id.
    const std::string address = href.is_string() ? href.get<std::string>() : "";
    // The browser goes back before the address is parsed, so the list page returns even when no id
    // is found. A failed navigation drops the address.
    if (auto back = tools.navigate(return_url); !back) return std::unexpected(back.error());
    return work_id_from_edit_url(address);
}

std::optional<std::string> work_id_from_edit_url(std::string_view url) {
    const auto question = url.find('?');
    // A URL without '?' is scanned whole. For example, "e?mid=7&x=1" scans "mid=7&x=1".
    std::string_view query = question == std::string_view::npos ? url : url.substr(question + 1);
    while (true) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (const auto equals = piece.find('='); equals != std::string_view::npos) {
            const auto key = support::trim_white_space(piece.substr(0, equals));
            const auto value = support::trim_white_space(piece.substr(equals + 1));
            // The first "mid" with a value wins. " mid = 42 " gives "42", and "mid=&mid=5" gives
            // "5".
            if (key == "mid" && !value.empty()) return std::string(value);
        }
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

}  // namespace veltrim::platform_douyin
