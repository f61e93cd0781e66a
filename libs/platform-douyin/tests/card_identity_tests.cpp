// The read-back against works lists that change under it as a real one does: cards of
// the title posted around the submission come and go between reads, their times shown
// relative ("刚刚", "3分钟前") or to the minute, the site's clock a little off the
// machine's, reads a few seconds to most of a minute apart; the publication's own card
// listed from the first read on or a few reads late, beside the cards of the account's
// other publications of the program (pending, or holding their work) under the title or
// one beginning it. Whatever the list does, a read-back that takes a work takes the
// publication's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "veltrim/platform-douyin/page_scripts.hpp"
#include "veltrim/platform-douyin/publish_flow.hpp"

namespace {

using namespace std::chrono;
using namespace veltrim::platform_douyin;
using nlohmann::json;
namespace runtime = veltrim::platform_runtime;

struct SiteCard {
    std::string id;
    std::string title;
    sys_seconds posted;   // by the site's clock
    int listed_from;      // the first read that lists it
    int gone_from;        // the first read that no longer lists it
    int reviewing_until;  // the last read that shows it under review
};

enum class Form { Relative, MonthDay, FullDate, DayWord };

class ChangingList final : public BrowserTools {
  public:
    std::vector<SiteCard> cards;
    Form form = Form::Relative;
    sys_seconds first_read{};
    seconds step{30};
    int reads = 0;

    sys_seconds site_now() const { return first_read + step * std::max(reads - 1, 0); }

    BridgeResult<json> evaluate(const std::string& expression) override {
        if (expression != works_list_script()) return json(nullptr);
        ++reads;
        json list = json::array();
        for (const SiteCard& card : listed()) {
            list.push_back({{"work_id", nullptr},
                            {"work_url", nullptr},
                            {"title", card.title},
                            {"video_count", 1},
                            {"status", reads <= card.reviewing_until ? "reviewing" : "published"},
                            {"published_at", shown(card)}});
        }
        return list;
    }
    BridgeResult<std::optional<std::string>> resolve_work_id(const ListedCard& card,
                                                             const std::string&) override {
        const auto now_listed = listed();
        if (card.index >= now_listed.size() || now_listed[card.index].title != card.title ||
            shown(now_listed[card.index]) != card.published_at) {
            return std::optional<std::string>();
        }
        return std::optional<std::string>(now_listed[card.index].id);
    }
    BridgeResult<json> navigate(const std::string&) override { return json(nullptr); }
    BridgeResult<std::string> snapshot() override { return std::string(); }
    BridgeResult<json> type_text(const std::string&, const std::string&) override {
        return json(nullptr);
    }
    BridgeResult<json> click(const std::string&) override { return json(nullptr); }
    BridgeResult<json> assign_files(const std::string&, const std::vector<std::string>&) override {
        return json(nullptr);
    }
    BridgeResult<json> fill_caption(const std::string&) override { return json(nullptr); }
    BridgeResult<void> pause_short() override { return {}; }
    BridgeResult<void> pause_long() override { return {}; }

  private:
    std::vector<SiteCard> listed() const {
        std::vector<SiteCard> found;
        const int read = std::max(reads, 1);
        for (const SiteCard& card : cards) {
            if (card.posted <= site_now() && read >= card.listed_from && read < card.gone_from)
                found.push_back(card);
        }
        std::ranges::stable_sort(found, std::greater<>{}, &SiteCard::posted);
        return found;
    }

    std::string shown(const SiteCard& card) const {
        const auto beijing = floor<minutes>(card.posted) + hours(8);
        const year_month_day date{floor<days>(beijing)};
        const hh_mm_ss time{beijing - floor<days>(beijing)};
        const auto m = static_cast<unsigned>(date.month());
        const auto d = static_cast<unsigned>(date.day());
        const long h = time.hours().count();
        const long mi = time.minutes().count();
        char text[64];
        switch (form) {
            case Form::Relative: {
                const auto ago = site_now() - card.posted;
                if (ago < minutes(1)) return "刚刚";
                if (ago < hours(1))
                    return std::to_string(duration_cast<minutes>(ago).count()) + "分钟前";
                return std::to_string(duration_cast<hours>(ago).count()) + "小时前";
            }
            case Form::MonthDay:
                std::snprintf(text, sizeof text, "%02u-%02u %02ld:%02ld", m, d, h, mi);
                break;
            case Form::FullDate:
                std::snprintf(text, sizeof text, "%04d年%u月%u日 %02ld:%02ld",
                              static_cast<int>(date.year()), m, d, h, mi);
                break;
            case Form::DayWord: {
                const auto today = floor<days>(site_now() + hours(8));
                if (floor<days>(beijing) == today) {
                    std::snprintf(text, sizeof text, "今天 %02ld:%02ld", h, mi);
                } else {
                    std::snprintf(text, sizeof text, "%u月%u日 %02ld:%02ld", m, d, h, mi);
                }
                break;
            }
        }
        return text;
    }
};

TEST(DouyinCardIdentity, AReadBackTakesNoWorkButItsOwnHoweverTheListChanges) {
    std::mt19937 random(20261214);
    const auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    int verified = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        ChangingList site;
        site.form = between(0, 3) != 0 ? Form::Relative : Form::MonthDay;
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
        veltrim::platform_runtime::ReadBackGuard guard;
        guard.submitted_at = system_clock::time_point(submitted_site - skew);
        guard.clock = [&site, skew] { return system_clock::time_point(site.site_now() - skew); };

        const PublishOutcome outcome = dy_read_back(site, dy_pages(), "本周新品", 1, guard);

        if (outcome.work_id) {
            ++verified;
            ASSERT_EQ(*outcome.work_id, "own") << "trial " << trial;
        }
    }
    // Most lists let the own card be told apart at some read.
    EXPECT_GT(verified, 1000);
}

// The platform takes every submission a few seconds after it is sent: it lists works in
// the order they were submitted.
constexpr seconds kTaken{3};

TEST(DouyinCardIdentity, AnOwnCardListedLateLeavesTheOtherPublicationsWorksAlone) {
    std::mt19937 random(20261215);
    const auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const std::vector<std::string> titles = {"本周新品", "本周新品 第二期", "本周"};
    int verified = 0;
    int wrong = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        ChangingList site;
        site.form = static_cast<Form>(between(0, 3));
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
        guard.clock = [&site, skew] { return system_clock::time_point(site.site_now() - skew); };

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

        const PublishOutcome outcome = dy_read_back(site, dy_pages(), "本周新品", 1, guard);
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

}  // namespace
