#include "veltrim/platform-douyin/publish_flow.hpp"

#include <algorithm>
#include <map>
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
    const std::string_view wanted = support::trim_white_space(wanted_title);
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

// A card of one read as the guard weighs it, and where it stands in the list.
struct ReadCards {
    std::vector<runtime::GuardCard> cards;
    std::vector<std::size_t> places;
};

// What identifies a card across reads: its title and time. Cards that share them
// look alike: the list alone cannot tell which is which from one read to the next.
using CardIdentity = std::pair<std::string, std::optional<std::string>>;

CardIdentity identity_of(const runtime::GuardCard& card) {
    return {card.title, card.listed_at};
}

// What the edit pages said of the cards of one identity, the one time they were
// opened: how many cards the list showed with it then, and for each card whose id the
// list did not give, in list order, its id or that none could be learned.
struct LearnedIds {
    std::size_t listed = 0;
    std::vector<std::pair<runtime::WorkIdState, std::string>> said;
};

// A read-back opens the edit page of each card once at most: what it learned of an
// identity stands for the rest of the read-back.
class EditPageVisits {
  public:
    EditPageVisits(BrowserTools& tools, Phase& phase, const std::string& manage_url)
        : tools_(tools), phase_(phase), manage_url_(manage_url) {}

    // Gives the cards of this read whose ids the list did not give what was learned of
    // them at an earlier read. The cards of an identity take the ids learned for it
    // only while the list shows as many of them as then and they differ in nothing
    // else, so that it cannot matter which takes which; otherwise their pages, opened
    // once already, are not opened again and their ids count as not learnable.
    void recall(ReadCards& read) {
        for (auto& [identity, members] : groups(read)) {
            const auto known = learned_.find(identity);
            if (known == learned_.end()) continue;
            const LearnedIds& ids = known->second;
            const bool alike = std::ranges::all_of(members, [&](std::size_t i) {
                return read.cards[i] == read.cards[members.front()];
            });
            const bool same = alike && ids.listed == group_size(read, identity) &&
                              ids.said.size() == members.size();
            for (std::size_t k = 0; k < members.size(); ++k) {
                runtime::GuardCard& card = read.cards[members[k]];
                card.id_state = same ? ids.said[k].first : runtime::WorkIdState::Unlearnable;
                if (same) card.work_id = ids.said[k].second;
            }
        }
    }

    // Opens the edit page of the card and of every card that looks like it and whose
    // id the list did not give: one visit each, remembered for the later reads.
    void learn(ReadCards& read, std::size_t index) {
        const CardIdentity identity = identity_of(read.cards[index]);
        LearnedIds& ids = learned_[identity];
        ids.listed = group_size(read, identity);
        const auto unknown = groups(read);
        for (const std::size_t i : unknown.at(identity)) {
            runtime::GuardCard& listed = read.cards[i];
            const ListedCard opened{read.places[i], listed.title, listed.listed_at};
            const auto resolved = tools_.resolve_work_id(opened, manage_url_);
            if (!resolved) {
                phase_.note_once("work_id:error(" + resolved.error().display() + ")");
                listed.id_state = runtime::WorkIdState::Unlearnable;
            } else if (!*resolved || (*resolved)->empty()) {
                phase_.note_once("work_id:missing");
                listed.id_state = runtime::WorkIdState::Unlearnable;
            } else {
                listed.id_state = runtime::WorkIdState::Known;
                listed.work_id = **resolved;
            }
            ids.said.emplace_back(listed.id_state, listed.work_id);
        }
    }

  private:
    // The cards of each identity whose ids are not known, in list order.
    static std::map<CardIdentity, std::vector<std::size_t>> groups(const ReadCards& read) {
        std::map<CardIdentity, std::vector<std::size_t>> found;
        for (std::size_t i = 0; i < read.cards.size(); ++i) {
            if (read.cards[i].id_state == runtime::WorkIdState::Unknown)
                found[identity_of(read.cards[i])].push_back(i);
        }
        return found;
    }

    static std::size_t group_size(const ReadCards& read, const CardIdentity& identity) {
        return static_cast<std::size_t>(std::ranges::count_if(
            read.cards,
            [&](const runtime::GuardCard& card) { return identity_of(card) == identity; }));
    }

    BrowserTools& tools_;
    Phase& phase_;
    const std::string& manage_url_;
    std::map<CardIdentity, LearnedIds> learned_;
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

    // The list has no ids; a card's edit page has, and is opened once per read-back.
    EditPageVisits visits(tools, phase, pages.manage_url);
    std::optional<json> card;
    std::optional<std::string> work_id;
    bool work_id_resolved = false;
    const auto polled = runtime::poll_page(
        tools, phase, std::string(works_list_script()), works_list_reads, "读取作品列表失败",
        "等待作品列表渲染失败", [&](const json& list) {
            if (!list.is_array()) return false;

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
                read.cards.push_back(std::move(guard_card));
                read.places.push_back(index);
            }
            visits.recall(read);

            for (;;) {
                runtime::ReadDecision decision =
                    runtime::decide_read(read.cards, title, title_matches, guard);
                if (decision.identify.empty()) {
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
