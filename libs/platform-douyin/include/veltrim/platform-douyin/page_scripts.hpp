#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veltrim::platform_douyin {

// The scripts the Douyin flows run in the creator pages through "browser_evaluate".
// Each is one JavaScript expression, an immediately invoked function whose value
// comes back as JSON. Texts of ours reach them only as JSON literals.

// On the upload page: true once the owner is logged in, false while the page asks
// for a login.
std::string_view login_probe_script();

// After the publish click: "sms_verification" or "security_check" when the site
// asks the owner to prove who they are, else "".
std::string_view challenge_script();

// On the works-management page: one {"work_id", "work_url", "title", "video_count",
// "status", "published_at"} object per work card, in page order. The ids are left
// null: only a work's edit page tells them. The publication time is the first stretch
// of the card's operations area shaped like a time (read or not, as
// platform_runtime::listed_time_script finds it), else null.
std::string_view works_list_script();

// Inserts the caption at the caret of the upload form's rich-text editor (the one
// whose placeholder contains `placeholder`, else the first) and answers
// {"status": "caption_typed" | "caption_insert_failed", "length", "preview"} or
// {"status": "caption_editor_missing"}. The preview is the first 40 UTF-16 units of
// the editor's text, less a first half of a character pair cut off at its end.
std::string caption_expression(std::string_view caption, std::string_view placeholder);

// One card of a works-list answer: its place in the list and what the list said of it.
struct ListedCard {
    std::size_t index = 0;
    std::string title;
    std::optional<std::string> published_at;

    bool operator==(const ListedCard&) const = default;
};

// On the works-management page: clicks the 编辑作品 control of exactly that card,
// provided the card at that place still shows that title and publication time, and
// answers {"clicked": true}, or {"clicked": false, "reason": "card_not_found" |
// "edit_button_missing"}.
std::string card_click_expression(const ListedCard& card);

// The page's address, as {"href": …}.
inline constexpr std::string_view location_expression = "({href: location.href})";

}  // namespace veltrim::platform_douyin
