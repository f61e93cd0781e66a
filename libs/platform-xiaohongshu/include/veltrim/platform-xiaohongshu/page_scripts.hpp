#pragma once

#include <string>

namespace veltrim::platform_xiaohongshu {

// The scripts the publish flow evaluates in the Xiaohongshu creator pages. Each is one
// expression, the same text on every call. A script that throws answers
// {"status": "error", "error": …} instead, which evaluate turns into its failure.

// true when the owner is logged in: the address holds no "/login" and the page shows
// the owner's avatar or user panel, or at least the creator tabs.
const std::string& login_probe_script();

// Clicks the first ".creator-tab" whose text holds 上传图文 and answers
// {"status": "tab_selected"}, or {"status": "tab_missing"} when there is none.
const std::string& tab_script();

// Makes the first <xhs-publish-btn> focusable and focuses it, so that the keyboard can
// reach the publish control inside it: {"status": "host_focused"}, or
// {"status": "host_missing"}.
const std::string& focus_script();

// One {"work_id", "work_url", "title", "asset_count", "published_at"} per ".note-card"
// of the note list, in page order. The id comes from the card's edit link, else from
// its data-impression attribute; null when neither carries one. The publication time
// is the first stretch of the card's ".note-card__time" shaped like a time (read or
// not, as platform_runtime::listed_time_script finds it), else null.
const std::string& note_list_script();

}  // namespace veltrim::platform_xiaohongshu
