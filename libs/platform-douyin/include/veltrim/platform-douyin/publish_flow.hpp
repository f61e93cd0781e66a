#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "veltrim/agent-harness/error.hpp"
#include "veltrim/platform-douyin/browser_tools.hpp"
#include "veltrim/platform-runtime/pacer.hpp"
#include "veltrim/platform-runtime/publish_flow.hpp"
#include "veltrim/platform-runtime/publish_outcome.hpp"
#include "veltrim/platform-runtime/publish_types.hpp"
#include "veltrim/platform-runtime/read_back_guard.hpp"
#include "veltrim/platform-runtime/session_bridge.hpp"

namespace veltrim::platform_douyin {

using platform_runtime::CreatorPages;
using platform_runtime::PageSelectors;
using platform_runtime::PublisherConfig;
using platform_runtime::PublisherOutput;
using platform_runtime::PublishOutcome;
using platform_runtime::PublishStatus;
using platform_runtime::ReadBackGuard;

// The Douyin creator site: its upload page and its works-management page.
CreatorPages dy_pages();
PageSelectors dy_selectors();

// What a publication takes from the approved call's arguments: "title" when a text,
// else empty, never trimmed; the caption ("caption" when present, else "body") as the
// body, empty unless a text; the text items of "assetPaths".
using DouyinPublishInput = platform_runtime::PublishInput;

DouyinPublishInput read_publish_input(const nlohmann::json& args);

// Whether a work card's title names the wanted work: the card title's words
// (support::title_words: no zero-width spaces, white space collapsed, none at the
// ends) equal the wanted title's or begin with them. A blank wanted title matches
// nothing.
bool title_matches(std::string_view card_title, std::string_view wanted_title);

// The three phases of a publication. Each keeps its own evidence and ends with an
// outcome; a step that fails ends its phase with a NeedsUser outcome instead.

// Opens the upload page, waits for the owner's login, hands over the assets and fills
// title and caption: Prepared, or NeedsUser.
PublishOutcome dy_prepare(BrowserTools& tools, const CreatorPages& pages,
                          const DouyinPublishInput& input);

using platform_runtime::SubmitOutcome;

// Has the submission recorded through `mark`, clicks the publish control and looks
// for a verification challenge. A submission that cannot be recorded is not clicked.
// The moment of the click is read from `clock` (the machine's clock when empty).
SubmitOutcome dy_submit(BrowserTools& tools, const CreatorPages& pages,
                        platform_runtime::SubmitMark& mark,
                        const platform_runtime::Clock& clock = {});

// How many edit pages a read-back opens at most: each visit loads a page, and on a
// list of relative times a card's identity can stay in doubt from read to read.
inline constexpr int edit_page_visits = 16;

// Looks for the work on the works-management page, up to eight reads 3 seconds apart.
// Each read is decided by the guard (platform_runtime::decide_read) over the cards
// whose title title_matches the title; a card's id comes from its edit page, opened
// only where the decision needs it. What a page said, an id or none, passes to a card
// of a later read only when that card is shown to be the same: one title, times that
// stand for one instant at both reads, and no other card of either read that could be
// it (a relative time such as "1分钟前" names a card within one read only); a card that
// can only be cards whose pages gave no id gives none either. Other cards have their
// pages opened again, at most edit_page_visits times per read-back. The work is the
// card the guard takes, listed as published and with its id: Verified,
// SubmittedUnverified when no read takes one, or NeedsUser when a page step failed.
PublishOutcome dy_read_back(BrowserTools& tools, const CreatorPages& pages,
                            const std::string& title, std::size_t expected_video_count,
                            const ReadBackGuard& guard);

// The read-back of a publication resumed after it was submitted: dy_read_back of the
// one video a publication uploads, on the Douyin creator site.
PublishOutcome dy_read_back_work(BrowserTools& tools, const std::string& title,
                                 const ReadBackGuard& guard);

// The same through the account's session bridge, pausing through `pacer`.
PublishOutcome dy_read_back_work(const PublisherConfig& config, const std::string& title,
                                 const ReadBackGuard& guard, platform_runtime::Pacer& pacer);

// Publishes one approved call to a Douyin account, recording the submission through
// `mark` right before the publish click. Answers "verified" with the work id, or
// "pending" (with what the owner should look at when a work may be listed but was not
// taken); fails when preparing or submitting did not complete, with after_submit set
// once the publish control was clicked. The read-back weighs the cards by `guard`
// (the claimed works and the account's other publications; the moment of the click
// is its own). See platform_runtime::run_publication.
platform_runtime::PublishResult dy_publish(const PublisherConfig& config,
                                           const nlohmann::json& args,
                                           platform_runtime::SubmitMark& mark,
                                           const ReadBackGuard& guard);

// The same, pausing through `pacer`.
platform_runtime::PublishResult dy_publish(const PublisherConfig& config,
                                           const nlohmann::json& args,
                                           platform_runtime::SubmitMark& mark,
                                           const ReadBackGuard& guard,
                                           platform_runtime::Pacer& pacer);

// The same on any browser tools.
platform_runtime::PublishResult dy_publish(BrowserTools& tools, const nlohmann::json& args,
                                           platform_runtime::SubmitMark& mark,
                                           const ReadBackGuard& guard);

}  // namespace veltrim::platform_douyin
