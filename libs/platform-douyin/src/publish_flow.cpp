#include "veltrim/platform-douyin/publish_flow.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "veltrim/platform-douyin/page_scripts.hpp"
#include "veltrim/platform-runtime/card_titles.hpp"
#include "veltrim/platform-runtime/snapshot_refs.hpp"
#include "veltrim/support/json_members.hpp"
#include "veltrim/support/white_space.hpp"

using nlohmann::json;

namespace veltrim::platform_douyin {

namespace runtime = platform_runtime;
using platform_runtime::Phase;
using support::text_member;

namespace {

// The login must come within seven short pauses of the first probe, and a work
// usually shows as published within seven short pauses of the first read.
constexpr int login_probe_attempts = 8;
constexpr int works_list_reads = 8;

}  // namespace

CreatorPages dy_pages() {
    return {"https://creator.douyin.com/creator-micro/content/upload",
            "https://creator.douyin.com/creator-micro/content/manage", dy_selectors()};
}

PageSelectors dy_selectors() {
    return {"input[type=file]", "input[text]", "标题", "div[textbox]",
            "添加作品简介",     "button",      "发布"};
}

DouyinPublishInput read_publish_input(const json& args) {
    return runtime::read_publish_input(args, {"caption", "body"});
}

bool title_matches(std::string_view card_title, std::string_view wanted_title) {
    // Words on both sides: the list shows a title typed with a run of blanks, a
    // full-width space or a zero-width space by its words, and that is still its work.
    const std::string wanted = support::title_words(wanted_title);
    if (wanted.empty()) return false;
    return support::title_words(card_title).starts_with(wanted);
}

PublishOutcome dy_prepare(BrowserTools& tools, const CreatorPages& pages,
                          const DouyinPublishInput& input) {
    Phase phase({"account:dy-account"});
    const PageSelectors& selectors = pages.selectors;

    if (auto opened = tools.navigate(pages.upload_url); !opened)
        return phase.fail("打开发布页失败", opened.error());
    phase.note("navigated");
    if (auto paused = tools.pause_short(); !paused)
        return phase.fail("等待发布页渲染失败", paused.error());

    const auto login = runtime::poll_page(
        tools, phase, std::string(login_probe_script()), login_probe_attempts, "登录态探测失败",
        "等待登录区渲染失败", [](const json& probe) { return probe == json(true); });
    if (!login) return login.error();
    if (!login->accepted) {
        phase.note("needs_login");
        return phase.end(PublishStatus::needs_user("需要店主扫码登录"));
    }
    phase.note("logged_in:attempt=" + std::to_string(login->reads));

    if (auto assigned = tools.assign_files(selectors.file_input, input.asset_paths); !assigned)
        return phase.fail("赋素材失败", assigned.error());
    phase.note("assigned:" + std::to_string(input.asset_paths.size()) + "_assets");
    if (auto paused = tools.pause_short(); !paused)
        return phase.fail("等待上传表单渲染失败", paused.error());

    const auto page = tools.snapshot();
    if (!page) return phase.fail("读取页面快照失败", page.error());
    const auto title_ref =
        runtime::find_ref_containing(*page, selectors.title_role, selectors.title_name);
    if (!title_ref) return phase.fail("页面未找到标题输入框");
    if (auto typed = tools.type_text(*title_ref, input.title); !typed)
        return phase.fail("填写标题失败", typed.error());

    // The caption goes into the editor the snapshot shows; a page whose editor the
    // snapshot misses gets it through the caption script.
    std::string caption_evidence;
    if (const auto editor_ref = runtime::find_ref_exact(*page, selectors.editor_role, "")) {
        if (auto typed = tools.type_text(*editor_ref, input.body); !typed)
            return phase.fail("填写正文失败", typed.error());
        caption_evidence = "caption=" + *editor_ref;
    } else {
        const auto answer = tools.fill_caption(input.body);
        if (!answer) return phase.fail("填写正文失败", answer.error());
        const std::string status = text_member(*answer, "status").value_or("unknown");
        if (status != "caption_typed") return phase.fail("描述编辑器写入失败（" + status + "）");
        caption_evidence = "caption=" + status;
    }
    phase.note("filled:title=" + *title_ref + "," + caption_evidence);
    return phase.end(PublishStatus::prepared(), std::nullopt, pages.upload_url);
}

SubmitOutcome dy_submit(BrowserTools& tools, const CreatorPages& pages, runtime::SubmitMark& mark,
                        const runtime::Clock& clock) {
    Phase phase;
    const PageSelectors& selectors = pages.selectors;

    const auto page = tools.snapshot();
    if (!page) return {phase.fail("读取页面快照失败", page.error()), false, std::nullopt};
    const auto button_ref =
        runtime::find_ref_exact(*page, selectors.button_role, selectors.button_name);
    if (!button_ref) return {phase.fail("页面未找到发布按钮"), false, std::nullopt};

    const auto sent_at = runtime::record_submission(phase, mark, clock);
    if (!sent_at) return {sent_at.error(), false, std::nullopt};
    // A click whose answer is lost may still have reached the page.
    if (auto clicked = tools.click(*button_ref); !clicked)
        return {phase.fail("点击发布失败", clicked.error()), true, *sent_at};
    phase.note("submitted:ref=" + *button_ref);
    if (auto paused = tools.pause_long(); !paused)
        return {phase.fail("等待发布请求发出失败", paused.error()), true, *sent_at};
    phase.note("submit_settled");

    // A page that cannot be asked shows no challenge we could act on.
    const auto answer = tools.evaluate(std::string(challenge_script()));
    const std::string kind = answer && answer->is_string() ? answer->get<std::string>() : "";
    if (!kind.empty()) {
        phase.note("challenge:" + kind);
        return {phase.end(PublishStatus::needs_user("平台要求人工完成" + kind +
                                                    "，请在可见窗口处理后重试")),
                true, *sent_at};
    }
    return {phase.end(PublishStatus::submitted_unverified()), true, *sent_at};
}

namespace {

// A card of one read as the guard weighs it, where it stands in the list, and the
// instants its time stands for at that read.
struct ReadCards {
    std::vector<runtime::GuardCard> cards;
    std::vector<std::size_t> places;
    std::vector<std::optional<runtime::ListedRange>> ranges;
};

// A card of the last read as a later read may recognise it: its title, its time and
// the instants that time stood for then, and what was known of its id.
struct SeenCard {
    std::string title;
    std::optional<std::string> listed_at;
    std::optional<runtime::ListedRange> range;
    runtime::WorkIdState id_state = runtime::WorkIdState::Unknown;
    std::string work_id;
};

// Whether a card of this read may be the card seen at the last read: one title, and
// times that can stand for one instant. A relative time ("刚刚", "1分钟前") moves from
// card to card as the minutes pass, so only the instants count, never the text; a
// time the program cannot read counts by its text, and a card without a time matches
// one without.
bool may_be(const SeenCard& seen, const runtime::GuardCard& card,
            const std::optional<runtime::ListedRange>& range) {
    if (seen.title != card.title) return false;
    if (!seen.listed_at || !card.listed_at) return !seen.listed_at && !card.listed_at;
    if (!seen.range || !range) return !seen.range && !range && *seen.listed_at == *card.listed_at;
    return seen.range->earliest <= range->latest && range->earliest <= seen.range->latest;
}

// A read-back opens a card's edit page only where the decision needs its id, and
// keeps what the page said for as long as the list shows that it is the same card.
class EditPageVisits {
  public:
    EditPageVisits(BrowserTools& tools, Phase& phase, const std::string& manage_url)
        : tools_(tools), phase_(phase), manage_url_(manage_url) {}

    // Gives each card of this read whose id the list did not give what was learned of
    // the card it was at the last read, provided it is shown to be that card: the two
    // may be one (may_be), no other card of this read may be the one seen, and no
    // other card seen may be this one. A card that may only have been cards whose
    // pages gave no id gives none either. Anything else leaves its id unknown.
    void recall(ReadCards& read) const {
        const auto may_be_at = [&](const SeenCard& seen, std::size_t i) {
            return may_be(seen, read.cards[i], read.ranges[i]);
        };
        for (std::size_t i = 0; i < read.cards.size(); ++i) {
            runtime::GuardCard& card = read.cards[i];
            if (card.id_state != runtime::WorkIdState::Unknown) continue;
            std::vector<const SeenCard*> candidates;
            for (const SeenCard& seen : seen_) {
                if (may_be_at(seen, i)) candidates.push_back(&seen);
            }
            if (candidates.empty()) continue;
            if (std::ranges::all_of(candidates, [](const SeenCard* seen) {
                    return seen->id_state == runtime::WorkIdState::Unlearnable;
                })) {
                card.id_state = runtime::WorkIdState::Unlearnable;
                continue;
            }
            if (candidates.size() != 1) continue;
            bool alone = true;
            for (std::size_t j = 0; j < read.cards.size() && alone; ++j) {
                alone = j == i || !may_be_at(*candidates.front(), j);
            }
            if (!alone) continue;
            card.id_state = candidates.front()->id_state;
            card.work_id = candidates.front()->work_id;
        }
    }

    // Opens the card's edit page, while the read-back has visits left.
    void learn(ReadCards& read, std::size_t index) {
        runtime::GuardCard& listed = read.cards[index];
        listed.id_state = runtime::WorkIdState::Unlearnable;
        if (visits_ >= edit_page_visits) {
            phase_.note_once("work_id:visit_limit(" + std::to_string(edit_page_visits) + ")");
            return;
        }
        ++visits_;
        const ListedCard opened{read.places[index], listed.title, listed.listed_at};
        const auto resolved = tools_.resolve_work_id(opened, manage_url_);
        if (!resolved) {
            phase_.note_once("work_id:error(" + resolved.error().display() + ")");
        } else if (!*resolved || (*resolved)->empty()) {
            phase_.note_once("work_id:missing");
        } else {
            listed.id_state = runtime::WorkIdState::Known;
            listed.work_id = **resolved;
        }
    }

    // What this read showed, for the next one to recognise.
    void remember(const ReadCards& read) {
        seen_.clear();
        for (std::size_t i = 0; i < read.cards.size(); ++i) {
            const runtime::GuardCard& card = read.cards[i];
            seen_.push_back(
                {card.title, card.listed_at, read.ranges[i], card.id_state, card.work_id});
        }
    }

  private:
    BrowserTools& tools_;
    Phase& phase_;
    const std::string& manage_url_;
    std::vector<SeenCard> seen_;
    int visits_ = 0;
};

}  // namespace

PublishOutcome dy_read_back(BrowserTools& tools, const CreatorPages& pages,
                            const std::string& title, std::size_t expected_video_count,
                            const ReadBackGuard& guard) {
    Phase phase({"expect:video_count=" + std::to_string(expected_video_count)});

    if (auto opened = tools.navigate(pages.manage_url); !opened)
        return phase.fail("打开管理页失败", opened.error());
    phase.note("manage_page");
    if (auto paused = tools.pause_short(); !paused)
        return phase.fail("等待管理页渲染失败", paused.error());

    // The list has no ids; a card's edit page has.
    EditPageVisits visits(tools, phase, pages.manage_url);
    std::optional<json> card;
    std::optional<std::string> work_id;
    bool work_id_resolved = false;
    const auto polled = runtime::poll_page(
        tools, phase, std::string(works_list_script()), works_list_reads, "读取作品列表失败",
        "等待作品列表渲染失败", [&](const json& list) {
            if (!list.is_array()) return false;

            const runtime::TimePoint now = guard.now();
            ReadCards read;
            for (std::size_t index = 0; index < list.size(); ++index) {
                const json& item = list[index];
                if (!item.is_object()) continue;
                runtime::GuardCard guard_card;
                guard_card.title = text_member(item, "title").value_or("");
                guard_card.listed_at = text_member(item, "published_at");
                if (guard_card.listed_at && guard_card.listed_at->empty())
                    guard_card.listed_at.reset();
                guard_card.finished = item.value("status", json()) == json("published");
                if (const auto listed_id = text_member(item, "work_id");
                    listed_id && !listed_id->empty()) {
                    guard_card.id_state = runtime::WorkIdState::Known;
                    guard_card.work_id = *listed_id;
                }
                read.ranges.push_back(guard_card.listed_at
                                          ? runtime::listed_time(*guard_card.listed_at, now)
                                          : std::nullopt);
                read.cards.push_back(std::move(guard_card));
                read.places.push_back(index);
            }
            visits.recall(read);

            for (;;) {
                runtime::ReadDecision decision =
                    runtime::decide_read(read.cards, title, title_matches, guard);
                if (decision.identify.empty()) {
                    visits.remember(read);
                    for (std::string& item : decision.evidence) phase.note_once(std::move(item));
                    if (decision.taken) {
                        const runtime::GuardCard& taken = read.cards[*decision.taken];
                        card = list[read.places[*decision.taken]];
                        work_id = taken.work_id;
                        work_id_resolved = !text_member(*card, "work_id").has_value();
                    }
                    return card.has_value();
                }
                for (const std::size_t i : decision.identify) {
                    if (read.cards[i].id_state == runtime::WorkIdState::Unknown)
                        visits.learn(read, i);
                }
            }
        });
    if (!polled) return polled.error();
    phase.note("reads:" + std::to_string(polled->reads));
    if (!card) {
        phase.note("not_found");
        return phase.end(PublishStatus::submitted_unverified());
    }
    if (work_id_resolved) phase.note("work_id:" + *work_id);
    phase.note("verified");
    return phase.end(PublishStatus::verified(), std::move(work_id), text_member(*card, "work_url"));
}

PublishOutcome dy_read_back_work(BrowserTools& tools, const std::string& title,
                                 const ReadBackGuard& guard) {
    // A publication uploads one video.
    return dy_read_back(tools, dy_pages(), title, 1, guard);
}

PublishOutcome dy_read_back_work(const PublisherConfig& config, const std::string& title,
                                 const ReadBackGuard& guard, runtime::Pacer& pacer) {
    BridgeBrowserTools tools(
        runtime::account_session_bridge(config, runtime::BridgePlatform::Douyin), pacer);
    return dy_read_back_work(tools, title, guard);
}

runtime::PublishResult dy_publish(BrowserTools& tools, const json& args, runtime::SubmitMark& mark,
                                  const ReadBackGuard& guard) {
    const DouyinPublishInput input = read_publish_input(args);
    const CreatorPages pages = dy_pages();
    return runtime::run_publication(
        {
            .prepare = [&] { return dy_prepare(tools, pages, input); },
            .submit =
                [&](runtime::SubmitMark& submit_mark, const runtime::Clock& clock) {
                    return dy_submit(tools, pages, submit_mark, clock);
                },
            .read_back =
                [&](const ReadBackGuard& submitted) {
                    return dy_read_back(tools, pages, input.title, input.asset_paths.size(),
                                        submitted);
                },
        },
        mark, guard);
}

runtime::PublishResult dy_publish(const PublisherConfig& config, const json& args,
                                  runtime::SubmitMark& mark, const ReadBackGuard& guard,
                                  runtime::Pacer& pacer) {
    BridgeBrowserTools tools(
        runtime::account_session_bridge(config, runtime::BridgePlatform::Douyin), pacer);
    return dy_publish(tools, args, mark, guard);
}

runtime::PublishResult dy_publish(const PublisherConfig& config, const json& args,
                                  runtime::SubmitMark& mark, const ReadBackGuard& guard) {
    runtime::RealPacer pacer;
    return dy_publish(config, args, mark, guard, pacer);
}

}  // namespace veltrim::platform_douyin
