#pragma once

// Publishes one picture-and-text note on Xiaohongshu: prepare (publish page, login,
// the picture-and-text tab, images, title and body), submit (keyboard to the publish
// control, Enter) and read-back (the new note in the note list).

#include <chrono>
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrim/agent-harness/error.hpp"
#include "veltrim/platform-runtime/pacer.hpp"
#include "veltrim/platform-runtime/publish_flow.hpp"
#include "veltrim/platform-runtime/publish_outcome.hpp"
#include "veltrim/platform-runtime/publish_types.hpp"
#include "veltrim/platform-runtime/read_back_guard.hpp"
#include "veltrim/platform-xiaohongshu/browser_tools.hpp"

namespace veltrim::platform_xiaohongshu {

using platform_runtime::PublishResult;

// The creator site's publish page and note-management page, and where the flow finds
// the form's fields. Xiaohongshu's body editor needs no placeholder.
platform_runtime::PageSelectors xhs_selectors();
platform_runtime::CreatorPages xhs_pages();

// What the flow takes from the publish call's arguments: "title", "body" and
// "assetPaths", each empty when missing or of another type. Nothing is trimmed.
using XhsPublishInput = platform_runtime::PublishInput;
XhsPublishInput xhs_publish_input(const nlohmann::json& args);

// The note entries (of the note-list script's answer) whose "title" has the wanted
// title's words (support::title_words) and whose "work_id" is a non-empty text, in
// order.
std::vector<nlohmann::json> xhs_candidate_notes(const nlohmann::json& notes,
                                                std::string_view title);

// What one read of the note list comes to: the new note, and what was passed by.
struct XhsNoteChoice {
    std::vector<std::string> evidence;
    std::optional<nlohmann::json> note;
};

// The new note among the listed ones, as the guard (platform_runtime::decide_read)
// decides over the notes whose title has the wanted one's words: only a note whose
// image count equals the number of assets published can be this publication's, and
// it is taken only with an id. Nothing when the answer is no list or no note
// qualifies: an older note of the same title must never stand in for one that is not
// listed yet, nor one note for another when either could be this one.
XhsNoteChoice xhs_choose_note(const nlohmann::json& notes, std::string_view title,
                              std::size_t asset_count,
                              const platform_runtime::ReadBackGuard& guard);

// The note of xhs_choose_note.
std::optional<nlohmann::json> xhs_pick_note(const nlohmann::json& notes, std::string_view title,
                                            std::size_t asset_count,
                                            const platform_runtime::ReadBackGuard& guard);

// The three phases. Each ends with its own outcome; a failed step ends its phase
// with NeedsUser saying which step failed.
platform_runtime::PublishOutcome xhs_prepare(BrowserTools& tools,
                                             const platform_runtime::CreatorPages& pages,
                                             const XhsPublishInput& input);

// Enter went to the page (submit_sent), even when the key press then reported a
// failure: the note may be published.
using XhsSubmitted = platform_runtime::SubmitOutcome;
// Focuses the publish control, has the submission recorded through `mark` and sends
// Enter. A submission that cannot be recorded is not sent. The moment Enter is sent
// is read from `clock` (the machine's clock when empty).
XhsSubmitted xhs_submit(BrowserTools& tools, platform_runtime::SubmitMark& mark,
                        const platform_runtime::Clock& clock = {});

platform_runtime::PublishOutcome xhs_read_back(BrowserTools& tools,
                                               const platform_runtime::CreatorPages& pages,
                                               const std::string& title, std::size_t asset_count,
                                               const platform_runtime::ReadBackGuard& guard);

// Runs the phases on the given page (platform_runtime::run_publication), recording
// the submission through `mark` right before Enter. "verified" with the note's id when the note was
// found in the list, else "pending" (with what the owner should look at when a note may be listed
// but was not taken); an error when preparing or submitting failed, marked after_submit once Enter
// was sent. The read-back weighs the notes by `guard` (the claimed works and the account's other
// publications; the moment of Enter is its own).
PublishResult xhs_publish(BrowserTools& tools, const nlohmann::json& args,
                          platform_runtime::SubmitMark& mark,
                          const platform_runtime::ReadBackGuard& guard);

// The publisher's entry: drives the account's browser through its session bridge,
// pausing in real time.
PublishResult xhs_publish(const platform_runtime::PublisherConfig& config,
                          const nlohmann::json& args, platform_runtime::SubmitMark& mark,
                          const platform_runtime::ReadBackGuard& guard);

// The same, pausing through the given pacer.
PublishResult xhs_publish(const platform_runtime::PublisherConfig& config,
                          const nlohmann::json& args, platform_runtime::SubmitMark& mark,
                          const platform_runtime::ReadBackGuard& guard,
                          platform_runtime::Pacer& pacer);

}  // namespace veltrim::platform_xiaohongshu
