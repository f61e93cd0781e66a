/*
 * Drives one Xiaohongshu note publication over BrowserTools in three phases that run_publication
 * sequences. xhs_prepare opens the upload page, waits for a confirmed login, selects the
 * image-note tab, assigns the images and types title and body into refs found in a page snapshot.
 * xhs_submit focuses the publish host, tabs twice to the control, records the submission mark and
 * only then presses Enter. xhs_read_back opens the management page and polls the note list until
 * xhs_choose_note picks this publication's note. Each phase gathers its evidence in a Phase; the
 * outer overloads build the tools and pacer.
 */
#include "veltrim/platform-xiaohongshu/publish_flow.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "veltrim/platform-runtime/snapshot_refs.hpp"
#include "veltrim/platform-xiaohongshu/page_scripts.hpp"
#include "veltrim/support/json_members.hpp"
#include "veltrim/support/white_space.hpp"

namespace veltrim::platform_xiaohongshu {

namespace runtime = platform_runtime;
using nlohmann::json;
using runtime::Phase;
using runtime::PublishOutcome;
using runtime::PublishStatus;
using support::json_member;
using support::text_member;

namespace {

// Both page addresses are built from this base: the upload page and the note-management page.
constexpr const char* creator_site = "https://creator.xiaohongshu.com";
// The evidence names the account by this label only, never by its id.
constexpr const char* account_label = "xhs-account";
// The publish control sits inside this custom element, which the snapshot lists as
// its role.
constexpr const char* publish_host_role = "xhs-publish-btn";
// How often the login probe and the note list are read before the flow gives up.
constexpr int page_reads = 8;

// A status that is missing or not text compares unequal, so any answer without exactly this status
// string fails the check.
bool has_status(const json& answer, std::string_view status) {
    return text_member(answer, "status") == status;
}

// Accepts a JSON number equal to count whatever its stored kind. An unsigned value compares
// directly, and a signed one only when it is not negative, so -2 never wraps to a huge count. A
// float counts only when it equals the whole value exactly; strings and other types answer false.
bool is_count(const json& value, std::size_t count) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() == count;
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        return n >= 0 && static_cast<std::uint64_t>(n) == count;
    }
    // A whole number may come written as 2.0.
    return value.is_number_float() && value.get<double>() == static_cast<double>(count);
}

}  // namespace

// title_name is matched by containment at the title lookup, so a longer page label that includes
// 标题 still finds the title input.
runtime::PageSelectors xhs_selectors() {
    return {.file_input = "input[type=file]",
            .title_role = "input[text]",
            .title_name = "标题",
            .editor_role = "div[textbox]",
            .caption_placeholder = "",
            .button_role = "button",
            .button_name = "发布"};
}

runtime::CreatorPages xhs_pages() {
    return {std::string(creator_site) + "/publish/publish",
            std::string(creator_site) + "/creator/notemanage", xhs_selectors()};
}

XhsPublishInput xhs_publish_input(const json& args) {
    return runtime::read_publish_input(args);
}

namespace {

// Xiaohongshu lists a note under its title as written, trimmed, or by its words: the
// words decide.
bool same_title(std::string_view card_title, std::string_view wanted) {
    return support::title_words(card_title) == support::title_words(wanted);
}

}  // namespace

// Keeps, in list order, the notes whose title has the same words and whose work_id is non-empty
// text. A non-array input gives an empty list, and a numeric id does not count.
std::vector<json> xhs_candidate_notes(const json& notes, std::string_view title) {
    std::vector<json> candidates;
    if (!notes.is_array()) return candidates;
    for (const json& note : notes) {
        const auto work_id = text_member(note, "work_id");
        const auto note_title = text_member(note, "title");
        if (note_title && same_title(*note_title, title) && work_id && !work_id->empty()) {
            candidates.push_back(note);
        }
    }
    return candidates;
}

XhsNoteChoice xhs_choose_note(const json& notes, std::string_view title, std::size_t asset_count,
                              const runtime::ReadBackGuard& guard) {
    XhsNoteChoice choice;
    if (!notes.is_array()) return choice;
    // cards and listed grow together, and only for object entries, so the index decide_read
    // returns in taken points at the matching note in listed.
    std::vector<runtime::GuardCard> cards;
    std::vector<const json*> listed;
    for (const json& note : notes) {
        if (!note.is_object()) continue;
        runtime::GuardCard card;
        card.title = text_member(note, "title").value_or("");
        card.listed_at = text_member(note, "published_at");
        // An empty published_at is treated as no time at all, which leaves the guard's
        // before-submit rule nothing to judge.
        if (card.listed_at && card.listed_at->empty()) card.listed_at.reset();
        // A note of another number of images is another publication's.
        const json* count = json_member(note, "asset_count");
        card.could_be_ours = count != nullptr && is_count(*count, asset_count);
        // The list is all a read-back has: a note without an id there has none to learn.
        const auto work_id = text_member(note, "work_id");
        card.id_state = work_id && !work_id->empty() ? runtime::WorkIdState::Known
                                                     : runtime::WorkIdState::Unlearnable;
        card.work_id = work_id.value_or("");
        cards.push_back(std::move(card));
        listed.push_back(&note);
    }
    // decide_read weighs the title match, the image-count flag, the id state and the guard. Its
    // evidence is kept even when no note is taken.
    runtime::ReadDecision decision = runtime::decide_read(cards, title, same_title, guard);
    choice.evidence = std::move(decision.evidence);
    if (decision.taken) choice.note = *listed[*decision.taken];
    return choice;
}

std::optional<json> xhs_pick_note(const json& notes, std::string_view title,
                                  std::size_t asset_count, const runtime::ReadBackGuard& guard) {
    return xhs_choose_note(notes, title, asset_count, guard).note;
}

PublishOutcome xhs_prepare(BrowserTools& tools, const runtime::CreatorPages& pages,
                           const XhsPublishInput& input) {
    // Every prepare outcome begins with the account label as evidence, whichever step fails later.
    Phase phase({std::string("account:") + account_label});
    if (auto r = tools.navigate(pages.upload_url); !r) {
        return phase.fail("打开发布页失败", r.error());
    }
    phase.note("navigated");
    if (auto r = tools.pause_short(); !r) return phase.fail("等待发布页渲染失败", r.error());
    phase.note("page_ready");

    // The owner may still be scanning the login code; only the value true counts.
    const auto login = runtime::poll_page(
        tools, phase, login_probe_script(), page_reads, "登录态探测失败", "等待登录区渲染失败",
        [](const json& answer) { return answer.is_boolean() && answer.get<bool>(); });
    // A bridge failure during polling ends the phase with that error. Only a probe still
    // unaccepted after all its reads becomes the needs-user status.
    if (!login) return login.error();
    if (!login->accepted) {
        phase.note("needs_login");
        return phase.end(PublishStatus::needs_user("需要店主扫码登录"));
    }
    phase.note("logged_in");

    const auto tab = tools.evaluate(tab_script());
    if (!tab) return phase.fail("切换「上传图文」tab 失败", tab.error());
    // Any answer other than tab_selected, tab_missing included, fails the phase with no bridge
    // error attached.
    if (!has_status(*tab, "tab_selected")) return phase.fail("页面未找到「上传图文」tab");
    phase.note("tab:note");

    const runtime::PageSelectors& selectors = pages.selectors;
    // The input's paths have already lost their non-text entries, so the count in the evidence
    // below is the number of paths actually assigned.
    if (auto r = tools.assign_files(selectors.file_input, input.asset_paths); !r) {
        return phase.fail("赋素材失败", r.error());
    }
    phase.note("assigned:" + std::to_string(input.asset_paths.size()) + "_assets");
    if (auto r = tools.pause_publish(); !r) return phase.fail("等待表单渲染失败", r.error());
    phase.note("form_ready");

    // One snapshot, taken after the form pause, supplies both the title ref and the body ref.
    const auto snapshot = tools.snapshot();
    if (!snapshot) return phase.fail("读取页面快照失败", snapshot.error());
    const auto title_ref =
        runtime::find_ref_containing(*snapshot, selectors.title_role, selectors.title_name);
    if (!title_ref) return phase.fail("页面未找到标题输入框");
    if (auto r = tools.type_text(*title_ref, input.title); !r) {
        return phase.fail("填写标题失败", r.error());
    }
    // The body editor carries no stable name: the first editor of its role is it.
    const auto body_ref = runtime::find_ref_exact(*snapshot, selectors.editor_role, "");
    if (!body_ref) return phase.fail("页面未找到正文编辑区");
    if (auto r = tools.type_text(*body_ref, input.body); !r) {
        return phase.fail("填写正文失败", r.error());
    }
    // The evidence names the refs used, e.g. filled:title=e3,body=e5 for a snapshot listing those
    // refs.
    phase.note("filled:title=" + *title_ref + ",body=" + *body_ref);
    return phase.end(PublishStatus::prepared());
}

XhsSubmitted xhs_submit(BrowserTools& tools, runtime::SubmitMark& mark,
                        const runtime::Clock& clock) {
    Phase phase;
    // focus_script gives the host a tabindex and focus. The snapshot is read afterwards so the
    // host's ref can be named in the evidence.
    const auto focused = tools.evaluate(focus_script());
    if (!focused) return {phase.fail("定位发布按钮失败", focused.error()), false, std::nullopt};
    if (!has_status(*focused, "host_focused"))
        return {phase.fail("页面未找到发布按钮"), false, std::nullopt};
    const auto snapshot = tools.snapshot();
    if (!snapshot) return {phase.fail("读取页面快照失败", snapshot.error()), false, std::nullopt};
    const auto ref = runtime::find_ref_exact(*snapshot, publish_host_role, "");
    if (!ref) return {phase.fail("页面未找到发布按钮"), false, std::nullopt};
    phase.note("focused:" + *ref);

    // The publish control cannot be clicked through the snapshot; it is two Tab stops
    // past its focused host, and the keys go wherever the focus is.
    for (int press = 0; press < 2; ++press) {
        if (auto r = tools.press_key("Tab"); !r) {
            return {phase.fail("切换发布按钮焦点失败", r.error()), false, std::nullopt};
        }
    }
    // The mark is recorded after both Tabs and before Enter. If recording fails, its error is
    // returned with submit_sent false and Enter is never pressed.
    const auto sent_at = runtime::record_submission(phase, mark, clock);
    if (!sent_at) return {sent_at.error(), false, std::nullopt};
    // A failed Enter may still have reached the page, so from here on the note may be
    // published.
    if (auto r = tools.press_key("Enter"); !r) {
        return {phase.fail("点击发布失败", r.error()), true, *sent_at};
    }
    phase.note("submitted:key=Enter,ref=" + *ref);
    if (auto r = tools.pause_long(); !r) {
        return {phase.fail("等待发布请求发出失败", r.error()), true, *sent_at};
    }
    phase.note("submit_settled");
    // Even a clean submit ends only submitted_unverified; confirming the note is the read-back's
    // job.
    return {phase.end(PublishStatus::submitted_unverified()), true, *sent_at};
}

PublishOutcome xhs_read_back(BrowserTools& tools, const runtime::CreatorPages& pages,
                             const std::string& title, std::size_t asset_count,
                             const runtime::ReadBackGuard& guard) {
    Phase phase;
    if (auto r = tools.navigate(pages.manage_url); !r) {
        return phase.fail("打开管理页失败", r.error());
    }
    phase.note("manage_page");
    if (auto r = tools.pause_short(); !r) return phase.fail("等待管理页渲染失败", r.error());
    phase.note("list_ready");

    std::optional<json> note;
    // The predicate runs on each read's answer. Evidence items pass through note_once, so a skip
    // repeated over several reads is written once. note is overwritten on every read, so when
    // polling stops it holds the last read's choice.
    const auto read = runtime::poll_page(
        tools, phase, note_list_script(), page_reads, "读取作品列表失败", "等待作品列表渲染失败",
        [&](const json& answer) {
            XhsNoteChoice choice = xhs_choose_note(answer, title, asset_count, guard);
            for (std::string& item : choice.evidence) phase.note_once(std::move(item));
            note = std::move(choice.note);
            return note.has_value();
        });
    if (!read) return read.error();
    // reads counts the list reads made: reads:1 when the first list already holds the note,
    // reads:8 when none does.
    phase.note("reads:" + std::to_string(read->reads));
    if (!note) {
        phase.note("not_found");
        // Not finding the note is no failure. The outcome stays submitted_unverified, since the
        // Enter may still have published it.
        return phase.end(PublishStatus::submitted_unverified());
    }
    phase.note("verified");
    return phase.end(PublishStatus::verified(), text_member(*note, "work_id"),
                     text_member(*note, "work_url"));
}

PublishResult xhs_publish(BrowserTools& tools, const json& args, runtime::SubmitMark& mark,
                          const runtime::ReadBackGuard& guard) {
    const XhsPublishInput input = xhs_publish_input(args);
    const runtime::CreatorPages pages = xhs_pages();
    // The lambdas hold tools, pages and input by reference, so these must outlive every call
    // run_publication makes to them. The read-back lambda uses the guard it is handed, not the
    // outer guard parameter.
    return runtime::run_publication(
        {
            .prepare = [&] { return xhs_prepare(tools, pages, input); },
            .submit =
                [&](runtime::SubmitMark& submit_mark, const runtime::Clock& clock) {
                    return xhs_submit(tools, submit_mark, clock);
                },
            .read_back =
                [&](const runtime::ReadBackGuard& submitted) {
                    return xhs_read_back(tools, pages, input.title, input.asset_paths.size(),
                                         submitted);
                },
        },
        mark, guard);
}

PublishResult xhs_publish(const runtime::PublisherConfig& config, const json& args,
                          runtime::SubmitMark& mark, const runtime::ReadBackGuard& guard,
                          runtime::Pacer& pacer) {
    // Opens a bridge for this account's config on the Xiaohongshu platform, paced by the given
    // pacer, so a recording pacer can be passed in.
    BridgeBrowserTools tools(
        runtime::account_session_bridge(config, runtime::BridgePlatform::Xiaohongshu), pacer);
    return xhs_publish(tools, args, mark, guard);
}

PublishResult xhs_publish(const runtime::PublisherConfig& config, const json& args,
                          runtime::SubmitMark& mark, const runtime::ReadBackGuard& guard) {
    // The overload that supplies a RealPacer itself.
    runtime::RealPacer pacer;
    return xhs_publish(config, args, mark, guard, pacer);
}

}  // namespace veltrim::platform_xiaohongshu
