// Read-backs on both platforms against works lists that change under them: the
// account's other publications of the program (pending, holding their work, or made
// by an earlier version that recorded no submission moment) under the title, one it
// begins with or one beginning it; works made outside the program long before or well
// after; the site's clock off the machine's within the margin; cards listed late,
// under review, deleted between reads; every time form the lists show. Whatever the
// list does, a read-back that takes a work takes the publication's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "creator_sites_fixture.hpp"
#include "veltrim/platform-douyin/page_scripts.hpp"
#include "veltrim/platform-douyin/publish_flow.hpp"
#include "veltrim/platform-xiaohongshu/page_scripts.hpp"
#include "veltrim/platform-xiaohongshu/publish_flow.hpp"

namespace veltrim::host::testing {
namespace {

using namespace std::chrono;
using nlohmann::json;
namespace runtime = platform_runtime;
using runtime::BridgeResult;

struct SiteCard {
    std::string id;
    std::string title;
    sys_seconds posted;  // by the site's clock
    int listed_from = 1;
    int gone_from = 1000;
    int reviewing_until = 0;
    int images = 1;
};

// One works list as both sites show it, moving on by `step` at every read.
class Site {
  public:
    std::vector<SiteCard> cards;
    TimeForm form = TimeForm::FullDate;
    sys_seconds first_read{};
    seconds step{30};
    int reads = 0;

    sys_seconds now() const { return first_read + step * std::max(reads - 1, 0); }

    std::vector<SiteCard> listed() const {
        std::vector<SiteCard> found;
        const int read = std::max(reads, 1);
        for (const SiteCard& card : cards) {
            if (card.posted <= now() && read >= card.listed_from && read < card.gone_from)
                found.push_back(card);
        }
        std::ranges::stable_sort(found, std::greater<>{}, &SiteCard::posted);
        return found;
    }

    std::string shown(const SiteCard& card) const { return shown_time(form, card.posted, now()); }
};

// The browser operations a read-back of a list never needs, answering nothing.
template <class Tools>
class ListOnly : public Tools {
  public:
    BridgeResult<json> navigate(const std::string&) override { return json(nullptr); }
    BridgeResult<std::string> snapshot() override { return std::string(); }
    BridgeResult<json> type_text(const std::string&, const std::string&) override {
        return json(nullptr);
    }
    BridgeResult<json> click(const std::string&) override { return json(nullptr); }
    BridgeResult<json> assign_files(const std::string&, const std::vector<std::string>&) override {
        return json(nullptr);
    }
    BridgeResult<void> pause_short() override { return {}; }
    BridgeResult<void> pause_long() override { return {}; }
};

class DouyinSite final : public ListOnly<platform_douyin::BrowserTools> {
  public:
    explicit DouyinSite(Site& site) : site_(site) {}

    BridgeResult<json> evaluate(const std::string& expression) override {
        if (expression != platform_douyin::works_list_script()) return json(nullptr);
        ++site_.reads;
        json list = json::array();
        for (const SiteCard& card : site_.listed()) {
            list.push_back(
                {{"work_id", nullptr},
                 {"work_url", nullptr},
                 {"title", card.title},
                 {"video_count", 1},
                 {"status", site_.reads <= card.reviewing_until ? "reviewing" : "published"},
                 {"published_at", site_.shown(card)}});
        }
        return list;
    }
    BridgeResult<std::optional<std::string>> resolve_work_id(
        const platform_douyin::ListedCard& card, const std::string&) override {
        const auto now_listed = site_.listed();
        if (card.index >= now_listed.size() || now_listed[card.index].title != card.title ||
            site_.shown(now_listed[card.index]) != card.published_at) {
            return std::optional<std::string>();
        }
        return std::optional<std::string>(now_listed[card.index].id);
    }
    BridgeResult<json> fill_caption(const std::string&) override { return json(nullptr); }

  private:
    Site& site_;
};

class XiaohongshuSite final : public ListOnly<platform_xiaohongshu::BrowserTools> {
  public:
    explicit XiaohongshuSite(Site& site) : site_(site) {}

    BridgeResult<json> evaluate(const std::string& expression) override {
        if (expression != platform_xiaohongshu::note_list_script()) return json(nullptr);
        ++site_.reads;
        json notes = json::array();
        for (const SiteCard& card : site_.listed()) {
            notes.push_back({{"work_id", card.id},
                             {"work_url", nullptr},
                             {"title", card.title},
                             {"asset_count", card.images},
                             {"published_at", site_.shown(card)}});
        }
        return notes;
    }
    BridgeResult<json> press_key(const std::string&) override { return json(nullptr); }
    BridgeResult<void> pause_publish() override { return {}; }

  private:
    Site& site_;
};

// The platform takes a submission a few seconds after it is sent: it lists works in the
// order they were submitted.
constexpr seconds kTaken{3};

// Douyin's list has no ids: a card's edit page tells one, and what it told stays with
// that card. Cards of the title posted around the submission come and go between reads,
// their times shown relative ("刚刚", "3分钟前") or to the minute, the site's clock up to
// a minute and a half off the machine's, reads a few seconds to most of a minute apart;
// the own card is listed from the first read on.
TEST(ReadBackRandom, ADouyinCardKeepsItsOwnIdHoweverTheListChanges) {
    std::mt19937 random(20261214);
    const auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    int verified = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        Site site;
        DouyinSite tools(site);
        site.form = between(0, 3) != 0 ? TimeForm::Relative : TimeForm::MonthDay;
        site.step = seconds(between(2, 50));
        // The site's clock is up to a minute and a half off the machine's.
        const seconds skew(between(-90, 90));
        const sys_seconds submitted_site{seconds(1765000000 + 97 * trial)};
        site.first_read = submitted_site + seconds(between(1, 20));
        site.cards.push_back({"own", "本周新品", submitted_site, 1, 1000, between(0, 4)});
        const int others = between(0, 3);
        for (int k = 0; k < others; ++k) {
            site.cards.push_back({"other" + std::to_string(k),
                                  between(0, 3) == 0 ? "本周新品 第二期" : "本周新品",
                                  submitted_site + seconds(between(-200, 90)), 1,
                                  between(0, 1) == 0 ? 1000 : between(1, 6), between(0, 3)});
        }
        runtime::ReadBackGuard guard;
        guard.submitted_at = system_clock::time_point(submitted_site - skew);
        guard.clock = [&site, skew] { return system_clock::time_point(site.now() - skew); };

        const runtime::PublishOutcome outcome =
            platform_douyin::dy_read_back(tools, platform_douyin::dy_pages(), "本周新品", 1, guard);

        if (outcome.work_id) {
            ++verified;
            ASSERT_EQ(*outcome.work_id, "own") << "trial " << trial;
        }
    }
    // Most lists let the own card be told apart at some read.
    EXPECT_GT(verified, 1000);
}

// The own card listed one to five reads late, beside the cards of the account's other
// publications of the program (pending, or holding their work) under the title or one
// beginning it, and works of the title made outside the program well before.
TEST(ReadBackRandom, ADouyinOwnCardListedLateLeavesTheOtherPublicationsWorksAlone) {
    std::mt19937 random(20261215);
    const auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const std::vector<std::string> titles = {"本周新品", "本周新品 第二期", "本周"};
    int verified = 0;
    int wrong = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        Site site;
        DouyinSite tools(site);
        site.form = std::array{TimeForm::Relative, TimeForm::MonthDay, TimeForm::FullDate,
                               TimeForm::DayWord}[between(0, 3)];
        site.step = seconds(between(2, 50));
        // The machine's clock a little off the site's, within the margin.
        const seconds skew(between(-40, 40));
        const sys_seconds submitted_site{seconds(1765000000 + 977 * trial)};
        // An approval reads right after its submission, every other publication of the
        // account submitted before it; a resumption reads after them all.
        const bool resumed = between(0, 1) == 0;
        site.first_read = submitted_site + seconds(between(1, 20));
        site.cards.push_back(
            {"own", "本周新品", submitted_site + kTaken, between(1, 5), 1000, between(0, 4)});

        runtime::ReadBackGuard guard;
        guard.submitted_at = system_clock::time_point(submitted_site - skew);
        guard.clock = [&site, skew] { return system_clock::time_point(site.now() - skew); };

        std::string story = "own listed from read " + std::to_string(site.cards[0].listed_from);
        // Works of the title made outside the program, well before the submission.
        const int outside = between(0, 2);
        for (int k = 0; k < outside; ++k) {
            site.cards.push_back({"outside" + std::to_string(k), titles[between(0, 1)],
                                  submitted_site - seconds(between(300, 4000)), between(1, 3),
                                  between(0, 1) == 0 ? 1000 : between(2, 8), 0});
        }
        // The account's other publications of the program, pending or holding their work.
        sys_seconds last_sent = submitted_site;
        const int others = between(0, 3);
        for (int k = 0; k < others; ++k) {
            const std::string id = "program" + std::to_string(k);
            const std::string title = titles[between(0, 2)];
            const seconds offset(resumed ? between(-600, 600) : between(-600, -5));
            const sys_seconds sent = submitted_site + offset;
            last_sent = std::max(last_sent, sent);
            const bool holds = between(0, 2) == 0;
            const bool listed = between(0, 3) != 0;
            if (listed) {
                site.cards.push_back({id, title, sent + kTaken, between(1, 5),
                                      between(0, 3) == 0 ? between(2, 8) : 1000, between(0, 3)});
            }
            if (holds) {
                guard.claimed_work_ids.insert(id);
            } else {
                guard.others.push_back(
                    {"exec-" + id, title, system_clock::time_point(sent - skew), false});
            }
            story += ", " + id + " '" + title + "' sent " + std::to_string(offset.count()) + "s" +
                     (holds ? " holding its work" : " pending") + (listed ? "" : " unlisted");
        }
        if (resumed)
            site.first_read = std::max(last_sent, submitted_site) + seconds(between(5, 20));

        const runtime::PublishOutcome outcome =
            platform_douyin::dy_read_back(tools, platform_douyin::dy_pages(), "本周新品", 1, guard);
        if (!outcome.work_id) continue;
        ++verified;
        if (*outcome.work_id != "own" && ++wrong <= 5) {
            ADD_FAILURE() << "trial " << trial << " took " << *outcome.work_id << ": " << story
                          << "\n"
                          << ::testing::PrintToString(outcome.evidence);
        }
    }
    EXPECT_EQ(wrong, 0);
    // Most lists let the own card be told apart at some read.
    EXPECT_GT(verified, 5000);
}

// Both platforms, approvals and resumptions, every time form, other publications of
// every kind, outside works long before or well after, cards late, under review or gone.
TEST(ReadBackRandom, ATakenWorkIsAlwaysThePublicationsOwn) {
    std::mt19937 random(20261216);
    const auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const std::vector<std::string> titles = {"本周新品", "本周新品 第二期", "本周",
                                             "本周新品第二期"};
    std::map<std::string, int> wrong;
    std::map<std::string, int> taken;
    int shown_failures = 0;
    for (int trial = 0; trial < 40000; ++trial) {
        Site site;
        const bool douyin = between(0, 1) == 0;
        const bool resumed = douyin && between(0, 1) == 0;
        site.form = std::array{TimeForm::Relative, TimeForm::MonthDay, TimeForm::ChineseMonthDay,
                               TimeForm::FullDate, TimeForm::DayWord}[between(0, 4)];
        site.step = seconds(between(2, 40));
        const seconds skew(between(-100, 100));
        const std::string title = titles[between(0, 2)];
        const int images = douyin ? 1 : between(1, 3);
        // Around the year's turn now and then, for the dates shown without a year.
        const sys_seconds submitted_machine =
            between(0, 9) == 0
                ? sys_seconds(sys_days(2026y / 12 / 31) + hours(16) - minutes(between(0, 30)))
                : sys_seconds(seconds(1765000000 + 977 * trial));
        const sys_seconds own_posted = submitted_machine + skew + kTaken;

        runtime::ReadBackGuard guard;
        guard.submitted_at = system_clock::time_point(submitted_machine);
        guard.clock = [&site, skew] { return system_clock::time_point(site.now() - skew); };

        std::string story = std::string(douyin ? "douyin" : "xhs") +
                            (resumed ? " resumed" : " approval") + " form " +
                            std::to_string(static_cast<int>(site.form)) + " skew " +
                            std::to_string(skew.count()) + " title '" + title + "'";
        const bool own_listed = between(0, 9) != 0;
        SiteCard own{"own", title, own_posted, between(1, 5), 1000, between(0, 4), images};
        if (between(0, 9) == 0) own.gone_from = between(2, 6);
        if (own_listed) site.cards.push_back(own);
        story += own_listed ? ", own from read " + std::to_string(own.listed_from) + " gone " +
                                  std::to_string(own.gone_from)
                            : ", own never listed";

        sys_seconds last_sent = submitted_machine;
        const int others = between(0, 4);
        for (int k = 0; k < others; ++k) {
            const std::string id = "program" + std::to_string(k);
            const std::string other_title = titles[between(0, 3)];
            const seconds offset =
                between(0, 1) == 0 ? seconds(resumed ? between(-400, 400) : between(-400, -5))
                                   : minutes(resumed ? between(-1800, 300) : between(-1800, -1));
            const sys_seconds sent = submitted_machine + offset;
            last_sent = std::max(last_sent, sent);
            const int kind = between(0, 9);  // 0-2 holds its work, 3 earlier version, else pending
            const bool listed = between(0, 4) != 0;
            SiteCard card{id,   other_title,   sent + skew + kTaken, between(1, 5),
                          1000, between(0, 3), between(1, 3)};
            if (between(0, 5) == 0) card.gone_from = between(2, 6);
            if (listed) site.cards.push_back(card);
            if (kind <= 2) {
                guard.claimed_work_ids.insert(id);
            } else {
                guard.others.push_back(
                    {"exec-" + id, other_title,
                     kind == 3 ? std::nullopt : std::optional(system_clock::time_point(sent)),
                     false});
            }
            story += ", " + id + " '" + other_title + "' sent " + std::to_string(offset.count()) +
                     "s" +
                     (kind <= 2   ? " holding"
                      : kind == 3 ? " legacy"
                                  : " pending") +
                     (listed ? " from read " + std::to_string(card.listed_from) + " gone " +
                                   std::to_string(card.gone_from)
                             : " unlisted");
        }
        // Works made outside the program, never within three minutes and the skew of
        // the submission; those made after it, a quarter of an hour or more later, only
        // in resumptions.
        const int outside = between(0, 3);
        for (int k = 0; k < outside; ++k) {
            const bool later = resumed && between(0, 2) == 0;
            const int near = 180 + static_cast<int>(std::abs(skew.count()));
            const seconds away(later ? between(std::max(15 * 60, near), 3 * 3600)
                                     : between(near, 3 * 3600));
            const sys_seconds posted = submitted_machine + skew + (later ? away : -away);
            site.cards.push_back({"outside" + std::to_string(k), titles[between(0, 3)], posted,
                                  between(1, 3), between(0, 3) == 0 ? between(2, 8) : 1000, 0,
                                  between(1, 3)});
            story += ", outside" + std::to_string(k) + " '" + site.cards.back().title + "' at " +
                     std::to_string((posted - submitted_machine - skew).count()) + "s";
        }
        site.first_read = submitted_machine + skew + seconds(between(1, 20));
        if (resumed) {
            sys_seconds latest = std::max(last_sent + skew, submitted_machine + skew);
            for (const SiteCard& card : site.cards) latest = std::max(latest, card.posted);
            site.first_read = latest + seconds(between(5, 20)) +
                              (between(0, 2) == 0 ? minutes(between(0, 300)) : minutes(0));
        }

        DouyinSite douyin_tools(site);
        XiaohongshuSite xhs_tools(site);
        const runtime::PublishOutcome outcome =
            douyin ? platform_douyin::dy_read_back(douyin_tools, platform_douyin::dy_pages(), title,
                                                   1, guard)
                   : platform_xiaohongshu::xhs_read_back(
                         xhs_tools, platform_xiaohongshu::xhs_pages(), title, images, guard);
        if (!outcome.work_id) continue;
        ++taken[douyin ? (resumed ? "dy resumed" : "dy approval") : "xhs"];
        if (*outcome.work_id == "own") continue;
        ++wrong[outcome.work_id->substr(0, 7)];
        if (++shown_failures <= 5) {
            ADD_FAILURE() << "trial " << trial << " took " << *outcome.work_id << ": " << story
                          << "\n"
                          << ::testing::PrintToString(outcome.evidence);
        }
    }
    EXPECT_EQ(wrong, (std::map<std::string, int>{}));
    // Most lists let the own card be told apart at some read, on both platforms, in
    // approvals as in resumptions.
    for (const std::string kind : {"dy approval", "dy resumed", "xhs"})
        EXPECT_GT(taken[kind], 4000) << kind;
}

}  // namespace
}  // namespace veltrim::host::testing
