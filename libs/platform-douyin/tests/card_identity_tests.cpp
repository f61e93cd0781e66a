// The read-back against works lists that change under it as a real one does: cards of
// the title posted around the submission come and go between reads, their times shown
// relative ("刚刚", "3分钟前") or to the minute, the site's clock a little off the
// machine's, reads a few seconds to most of a minute apart. The publication's own card
// is listed from the first read on. Whatever the list does, a read-back that takes a
// work takes the publication's own.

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

struct SiteCard {
    std::string id;
    std::string title;
    sys_seconds posted;   // by the site's clock
    int gone_from;        // the first read that no longer lists it
    int reviewing_until;  // the last read that shows it under review
};

// The Douyin works page of one account, read by the read-back: each read of the list
// is `step` after the one before, and an edit page shows the id of the card at that
// place as long as it shows what the read showed.
class ChangingList final : public BrowserTools {
  public:
    std::vector<SiteCard> cards;
    bool relative = true;
    sys_seconds first_read{};  // by the site's clock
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
    // Newest first, as the site lists them.
    std::vector<SiteCard> listed() const {
        std::vector<SiteCard> found;
        for (const SiteCard& card : cards) {
            if (card.posted <= site_now() && reads < card.gone_from) found.push_back(card);
        }
        std::ranges::sort(found, std::greater<>{}, &SiteCard::posted);
        return found;
    }

    std::string shown(const SiteCard& card) const {
        if (relative) {
            const auto ago = site_now() - card.posted;
            if (ago < minutes(1)) return "刚刚";
            return std::to_string(duration_cast<minutes>(ago).count()) + "分钟前";
        }
        const auto beijing = floor<minutes>(card.posted) + hours(8);
        const year_month_day date{floor<days>(beijing)};
        const hh_mm_ss time{beijing - floor<days>(beijing)};
        char text[32];
        std::snprintf(text, sizeof text, "%02u-%02u %02ld:%02ld",
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                      static_cast<long>(time.hours().count()),
                      static_cast<long>(time.minutes().count()));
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
        site.relative = between(0, 3) != 0;
        site.step = seconds(between(2, 50));
        // The site's clock is up to a minute and a half off the machine's.
        const seconds skew(between(-90, 90));
        const sys_seconds submitted_site{seconds(1765000000 + 97 * trial)};
        site.first_read = submitted_site + seconds(between(1, 20));
        site.cards.push_back({"own", "本周新品", submitted_site, 1000, between(0, 4)});
        const int others = between(0, 3);
        for (int k = 0; k < others; ++k) {
            site.cards.push_back({"other" + std::to_string(k),
                                  between(0, 3) == 0 ? "本周新品 第二期" : "本周新品",
                                  submitted_site + seconds(between(-200, 90)),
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

}  // namespace
