// The read-back against works pages in Chromium: the flow's own works-list, card-click
// and address scripts run on mock pages, and the whole outcome is compared.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "veltrim/platform-douyin/page_scripts.hpp"
#include "veltrim/platform-douyin/publish_flow.hpp"
#include "veltrim/testing/page_runner.hpp"

using nlohmann::json;
using namespace veltrim::platform_douyin;
using veltrim::agent_harness::HarnessError;
using veltrim::platform_runtime::OtherPublication;
using veltrim::platform_runtime::ReadBackGuard;
using veltrim::platform_runtime::RecordingPacer;
using veltrim::platform_runtime::TimePoint;

namespace {

// What each script answered on each page, filled a batch at a time: one Chromium run
// answers every evaluation that the read-backs asked for and were not answered yet.
class PageAnswers {
  public:
    using Key =
        std::tuple<std::string, std::string, std::string>;  // address query, body, expression

    // The script's value and the address query it left, when known.
    std::optional<json> find(const Key& key) {
        const auto found = answers_.find(key);
        if (found != answers_.end()) return found->second;
        missing_.insert(key);
        return std::nullopt;
    }

    // Asks Chromium for whatever was missing; false when nothing was.
    bool fill() {
        if (missing_.empty()) return false;
        std::vector<veltrim::testing::PageCase> cases;
        for (const auto& [query, body, expression] : missing_) {
            cases.push_back({query, body, expression, "location.search"});
        }
        const auto results = veltrim::testing::run_page_cases(cases);
        if (results.size() != cases.size()) return false;
        std::size_t i = 0;
        for (const Key& key : missing_) answers_[key] = results[i++];
        missing_.clear();
        return true;
    }

  private:
    std::map<Key, json> answers_;
    std::set<Key> missing_;
};

// The works-management page and the edit pages its cards open. An edit control moves
// the page's address to "?mid=…" as the creator site's edit page would; navigating to
// the works page brings the list back.
class ChromiumWorksPage final : public BrowserTools {
  public:
    ChromiumWorksPage(PageAnswers& answers, std::string body)
        : answers_(answers), body_(std::move(body)) {}

    RecordingPacer pacer;
    std::vector<std::string> log;  // "works_list", "card_click", "location", "navigate"

    BridgeResult<json> navigate(const std::string& url) override {
        log.emplace_back("navigate");
        if (url != dy_pages().manage_url)
            return std::unexpected(HarnessError::invalid_request("no page " + url));
        query_.clear();
        return json(nullptr);
    }
    BridgeResult<json> evaluate(const std::string& expression) override {
        log.emplace_back(expression == works_list_script()          ? "works_list"
                         : expression == location_expression        ? "location"
                         : expression.starts_with("(function (at,") ? "card_click"
                                                                    : "other");
        const auto answer = answers_.find({query_, body_, expression});
        // Not asked yet: this pass ends here, the next one has the answer.
        if (!answer) return std::unexpected(HarnessError::invalid_request("not yet asked"));
        if (answer->contains("thrown"))
            return std::unexpected(HarnessError::invalid_request((*answer)["thrown"]));
        query_ = (*answer)["after"].get<std::string>();
        return (*answer)["value"];
    }
    BridgeResult<std::optional<std::string>> resolve_work_id(
        const ListedCard& card, const std::string& return_url) override {
        return resolve_work_id_on_page(*this, card, return_url);
    }
    BridgeResult<void> pause_short() override {
        pacer.pause(pause_short_duration);
        return {};
    }

    BridgeResult<std::string> snapshot() override { return refuse(); }
    BridgeResult<json> type_text(const std::string&, const std::string&) override {
        return refuse();
    }
    BridgeResult<json> click(const std::string&) override { return refuse(); }
    BridgeResult<json> assign_files(const std::string&, const std::vector<std::string>&) override {
        return refuse();
    }
    BridgeResult<json> fill_caption(const std::string&) override { return refuse(); }
    BridgeResult<void> pause_long() override { return refuse(); }

  private:
    static std::unexpected<HarnessError> refuse() {
        return std::unexpected(HarnessError::invalid_request("not on the works page"));
    }

    PageAnswers& answers_;
    std::string body_;
    std::string query_;
};

// A work card as the creator site lists it; its edit control opens the edit page of
// the work `mid`. An empty time leaves the operations area without one.
std::string card(const std::string& title, const std::string& badge,
                 const std::string& published_at, const std::string& mid) {
    const std::string time = published_at.empty() ? "" : "发布于 " + published_at;
    return R"(<div class="video-card-info-8c1"><p class="info-title-text-2d">)" + title +
           R"(</p><span class="info-status-5e">)" + badge +
           R"(</span><div class="info-op-left-0a">)" + time +
           R"html(</div><div class="ops"><span onclick="history.pushState(null, '', '?mid=)html" +
           mid + R"html(')">编辑作品</span></div></div>)html";
}

// 2024年03月08日 10:00 in Beijing.
const auto submitted_at =
    std::chrono::sys_days{std::chrono::year{2024} / 3 / 8} + std::chrono::hours{2};

PublishOutcome outcome(std::vector<std::string> evidence,
                       std::optional<std::string> work_id = std::nullopt) {
    const bool verified = evidence.back() == "verified";
    return {std::move(evidence), std::move(work_id), std::nullopt,
            verified ? PublishStatus::verified() : PublishStatus::submitted_unverified()};
}

std::vector<std::string> evidence(std::vector<std::string> steps) {
    steps.insert(steps.begin(), {"expect:video_count=1", "manage_page"});
    return steps;
}

}  // namespace

// A shop reuses its titles: only a card published since the submission, whose id no
// other receipt holds, is this publication's work, and the edit page opened is that
// card's own.
TEST(DouyinReadBackInChromium, TakesOnlyThisPublicationsOwnWork) {
    const std::string old_weekly = card("本周新品", "已发布", "2024年03月01日 10:00", "7100000");
    const struct {
        std::string name;
        std::string page;
        std::string title;
        std::set<std::string> claimed;
        PublishOutcome expected;
        std::vector<std::string> log;
    } cases[] = {
        {"last week's work of the same title, the new one never listed",
         old_weekly,
         "本周新品",
         {},
         outcome(evidence({"skipped:before_submit(2024年03月01日 10:00)", "reads:8", "not_found"})),
         {}},
        {"an older work whose title begins with the wanted one",
         card("春季新品 第二弹", "已发布", "2024年03月01日 10:00", "7100000"),
         "春季新品",
         {},
         outcome(evidence({"skipped:before_submit(2024年03月01日 10:00)", "reads:8", "not_found"})),
         {}},
        {"the new work under review beside an older published one",
         card("本周新品", "审核中", "2024年03月08日 10:01", "7300001") + old_weekly,
         "本周新品",
         {},
         outcome(evidence({"skipped:before_submit(2024年03月01日 10:00)", "reads:8", "not_found"})),
         {}},
        {"the old work's id already in a receipt",
         card("本周新品", "已发布", "", "7100000"),
         "本周新品",
         {"7100000"},
         outcome(evidence({"skipped:held_by_receipt(7100000)", "reads:8", "not_found"})),
         {"card_click", "location", "navigate"}},
        {"a claimed work passed by for the new one after it",
         card("本周新品", "已发布", "", "7100000") +
             card("本周新品", "已发布", "2024年03月08日 10:02", "7300001"),
         "本周新品",
         {"7100000"},
         outcome(evidence({"skipped:held_by_receipt(7100000)", "reads:1", "work_id:7300001",
                           "verified"}),
                 "7300001"),
         {"card_click", "location", "navigate", "card_click", "location", "navigate"}},
        {"a card without a time: the title alone decides",
         card("本周新品", "已发布", "", "7100000"),
         "本周新品",
         {},
         outcome(evidence({"reads:1", "work_id:7100000", "verified"}), "7100000"),
         {"card_click", "location", "navigate"}},
        // The page hands the title on with the program's white space only: U+FEFF is
        // none, so the title keeps the character it was typed with.
        {"a title typed with a zero-width no-break space",
         card("本周\uFEFF新品", "已发布", "", "7300001"),
         "本周\uFEFF新品",
         {},
         outcome(evidence({"reads:1", "work_id:7300001", "verified"}), "7300001"),
         {"card_click", "location", "navigate"}},
        {"the click lands on the matched card, not the first of that title",
         card("本周新品", "审核中", "2024年03月01日 10:00", "7300002") +
             card("本周新品", "已发布", "", "7300001"),
         "本周新品",
         {},
         outcome(evidence({"skipped:before_submit(2024年03月01日 10:00)", "reads:1",
                           "work_id:7300001", "verified"}),
                 "7300001"),
         {"card_click", "location", "navigate"}},
    };

    PageAnswers answers;
    std::vector<PublishOutcome> outcomes;
    std::vector<std::vector<std::string>> logs;
    do {
        outcomes.clear();
        logs.clear();
        for (const auto& c : cases) {
            ChromiumWorksPage page(answers, c.page);
            outcomes.push_back(
                dy_read_back(page, dy_pages(), c.title, 1, {submitted_at, c.claimed}));
            // What happened beyond opening the page and reading the list.
            std::vector<std::string> acted(page.log.begin() + 1, page.log.end());
            std::erase(acted, "works_list");
            logs.push_back(std::move(acted));
        }
    } while (answers.fill());

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(outcomes[i], cases[i].expected);
        EXPECT_EQ(logs[i], cases[i].log);
    }
}

// The guard's rows on works pages in Chromium: every time form the site shows at the
// two-minute boundary, a time shown but not readable, no time at all beside last
// week's work of the title, and a machine clock five minutes slow or fast.
TEST(DouyinReadBackInChromium, ListedTimesInEveryFormAndTheMachinesClock) {
    using namespace std::chrono;
    const TimePoint now = submitted_at + minutes(5);  // 10:05 in Beijing
    const std::string last_week = card("本周新品", "已发布", "2024年3月1日 10:00", "7100000");
    const auto guard = [](TimePoint submitted, TimePoint clock,
                          std::vector<OtherPublication> others = {}) {
        return ReadBackGuard{submitted, {}, std::move(others), [clock] { return clock; }};
    };
    const OtherPublication last_weeks_publication{"exec-last-week", "本周新品",
                                                  submitted_at - days(7), true};
    const PublishOutcome taken = outcome(evidence({"skipped:before_submit(2024年3月1日 10:00)",
                                                   "reads:1", "work_id:7300001", "verified"}),
                                         "7300001");
    const struct {
        std::string name;
        std::string page;
        ReadBackGuard guard;
        PublishOutcome expected;
    } cases[] = {
        {"今天, a minute reaching back past two minutes before the submission",
         card("本周新品", "已发布", "今天 9:58", "7300001") + last_week,
         guard(submitted_at + seconds(30), now),
         outcome(evidence({"skipped:before_submit(2024年3月1日 10:00)",
                           "skipped:maybe_before_submit(今天 9:58)", "reads:8", "not_found"}))},
        {"今天, within two minutes",
         card("本周新品", "已发布", "今天 09:59", "7300001") + last_week,
         guard(submitted_at + seconds(30), now), taken},
        {"M月D日 without leading zeros",
         card("本周新品", "已发布", "3月8日 9:59", "7300001") + last_week,
         guard(submitted_at + seconds(30), now), taken},
        {"minutes ago", card("本周新品", "已发布", "5分钟前", "7300001") + last_week,
         guard(submitted_at + seconds(30), now), taken},
        {"seven minutes ago", card("本周新品", "已发布", "7分钟前", "7300001") + last_week,
         guard(submitted_at + seconds(30), now),
         outcome(evidence({"skipped:before_submit(7分钟前)",
                           "skipped:before_submit(2024年3月1日 10:00)", "reads:8", "not_found"}))},
        {"just now", card("本周新品", "已发布", "刚刚", "7300001") + last_week,
         guard(submitted_at, now), taken},
        // "1小时前" is one to two hours old: read 118 minutes after the submission, it
        // may as well be a work made most of an hour after it.
        {"an hour ago, read 118 minutes after the submission",
         card("本周新品", "已发布", "1小时前", "7300001") + last_week,
         guard(submitted_at, submitted_at + minutes(118)),
         outcome(evidence({"skipped:before_submit(2024年3月1日 10:00)",
                           "skipped:maybe_after_submit(1小时前)", "reads:8", "not_found"}))},
        {"an hour ago, read 70 minutes after the submission",
         card("本周新品", "已发布", "1小时前", "7300001") + last_week,
         guard(submitted_at, submitted_at + minutes(70)),
         outcome(evidence({"skipped:before_submit(2024年3月1日 10:00)",
                           "skipped:maybe_before_submit(1小时前)", "reads:8", "not_found"}))},
        {"a time shown that cannot be read",
         card("本周新品", "已发布", "3个月前", "7300001") + last_week, guard(submitted_at, now),
         outcome(evidence({"skipped:unreadable_time(3个月前)",
                           "skipped:before_submit(2024年3月1日 10:00)", "reads:8", "not_found"}))},
        {"no time where last week's publication had the title",
         card("本周新品", "已发布", "", "7300001") + last_week,
         guard(submitted_at, now, {last_weeks_publication}),
         outcome(evidence({"skipped:no_time(exec-last-week)",
                           "skipped:before_submit(2024年3月1日 10:00)", "reads:8", "not_found"}))},
        // The real time is 10:06: the new work is listed under review, the one of six
        // minutes ago as published.
        {"the machine's clock five minutes slow",
         card("本周新品", "审核中", "2024年03月08日 10:06", "7300001") +
             card("本周新品", "已发布", "2024年03月08日 10:00", "7200000"),
         guard(submitted_at + minutes(1), submitted_at + minutes(1) + seconds(30)),
         outcome(evidence({"skipped:clock_behind(2024年03月08日 10:06)", "reads:8", "not_found"}))},
        {"the machine's clock five minutes fast",
         card("本周新品", "已发布", "2024年03月08日 10:06", "7300001") +
             card("本周新品", "已发布", "2024年03月08日 10:00", "7200000"),
         guard(submitted_at + minutes(11), submitted_at + minutes(11) + seconds(30)),
         outcome(
             evidence({"skipped:before_submit(2024年03月08日 10:06)",
                       "skipped:before_submit(2024年03月08日 10:00)", "reads:8", "not_found"}))},
    };

    PageAnswers answers;
    std::vector<PublishOutcome> outcomes;
    do {
        outcomes.clear();
        for (const auto& c : cases) {
            ChromiumWorksPage page(answers, c.page);
            outcomes.push_back(dy_read_back(page, dy_pages(), "本周新品", 1, c.guard));
        }
    } while (answers.fill());

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(outcomes[i], cases[i].expected);
    }
}

// Titles typed with a full-width blank, a no-break space, a run of blanks or a
// zero-width space: the works list hands the card's title on with its white space
// collapsed, and the publication still finds its own card, the only one listed.
TEST(DouyinReadBackInChromium, ATitleTypedWithOtherBlanksFindsItsOwnCard) {
    const std::vector<std::string> titles = {"本周新品\u3000限时特惠", "本周新品\u00A0限时特惠",
                                             "本周新品  限时特惠", "本周新品\u200B限时特惠"};
    const PublishOutcome taken =
        outcome(evidence({"reads:1", "work_id:7300001", "verified"}), "7300001");
    PageAnswers answers;
    std::vector<PublishOutcome> outcomes;
    do {
        outcomes.clear();
        for (const std::string& title : titles) {
            ChromiumWorksPage page(answers,
                                   card(title, "已发布", "2024年03月08日 10:00", "7300001"));
            outcomes.push_back(dy_read_back(page, dy_pages(), title, 1, {submitted_at}));
        }
    } while (answers.fill());

    for (std::size_t i = 0; i < titles.size(); ++i) {
        SCOPED_TRACE(titles[i]);
        EXPECT_EQ(outcomes[i], taken) << ::testing::PrintToString(outcomes[i].evidence);
    }
}
