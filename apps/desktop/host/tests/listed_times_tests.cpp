// Listed times through the whole pipeline: the real approval and resumption, the real
// Douyin and Xiaohongshu flows and read-back, on a stand-in creator site whose works
// page the test sets before each step, at a clock the test sets. A time is weighed as
// the range it stands for: an older work of the title whose time reaches back past the
// submission is never taken, and a card of another title ahead of the clock holds
// nothing up.

#include <chrono>

#include "creator_sites_fixture.hpp"

namespace veltrim::host::testing {
namespace {

using namespace std::chrono;
using platform_runtime::TimePoint;

const std::string kTitle = "本周新品";

// Beijing wall time as an instant.
TimePoint beijing(year_month_day date, int hour, int minute) {
    return sys_days(date) + hours(hour - 8) + minutes(minute);
}

// One shop on a data folder of its own, whose machine clock reads what the test set.
class Shop : public SiteShop {
  public:
    explicit Shop(const std::string& account_id) : SiteShop(account_id, "host-listed-times") {}

    // Requests a new content of the title for publication: its execution id.
    std::string requested() { return request(save(kTitle)); }

    // Approves the execution at `at`: the submission is recorded then as well.
    void approve(const std::string& id, TimePoint at) {
        set_clock(at);
        SiteShop::approve(id);
        submitted_at(id, at);
    }

    void resume(const std::string& id, TimePoint at) {
        set_clock(at);
        SiteShop::resume(id);
    }
};

TEST(ListedTimes, AnOlderWorkListedAnHourAgoIsNotTakenSeventyMinutesAfterTheSubmission) {
    const TimePoint submitted = beijing(2025y / 3 / 8, 10, 0);
    Shop shop("dy-1");
    const std::string id = shop.requested();
    // The new work is not listed yet; a work of the title made elsewhere 110 minutes
    // before the resumption shows "1小时前", as would a work of 60 to 120 minutes.
    shop.approve(id, submitted);
    shop.sites.show({{"7100000", kTitle, "1小时前"}});
    shop.resume(id, submitted + minutes(70));

    EXPECT_EQ(shop.outcome(id), "submitted_unverified NULL");
    EXPECT_EQ(shop.app("SELECT error FROM executions WHERE id = '" + id + "'"),
              Rows{"抖音作品管理页未回读到《本周新品》：SubmittedUnverified（steps=["
                   "\"expect:video_count=1\", \"manage_page\", "
                   "\"skipped:maybe_before_submit(1小时前)\", \"reads:8\", \"not_found\"]）"});
}

// A card of another title whose time lies ahead of the clock, as a year-less date of
// last December read in January once seemed to, or a work scheduled for tomorrow,
// leaves this publication's own work to be verified.
TEST(ListedTimes, ACardOfAnotherTitleAheadOfTheClockHoldsNothingUp) {
    const TimePoint submitted = beijing(2025y / 1 / 2, 9, 30);
    const struct {
        std::string name;
        std::string account_id;
        bool resumed;  // the own work is listed only when the publication is resumed
        std::vector<ListedWork> shown;
        std::string outcome;
    } cases[] = {
        {"Douyin, last December's date without a year",
         "dy-1",
         false,
         {{"7300001", kTitle, "1月2日 09:30"}, {"7200000", "冷萃上新", "12月31日 23:58"}},
         "verified 7300001"},
        {"Xiaohongshu, last December's date without a year",
         "xhs-main",
         false,
         {{"64aa02", kTitle, "1月2日 09:30"}, {"64aa01", "冷萃上新", "12月31日 23:58"}},
         "verified 64aa02"},
        {"Douyin, a work scheduled for tomorrow, at the approval",
         "dy-1",
         false,
         {{"7200000", "冷萃上新", "2025年01月03日 10:00", "定时发布"},
          {"7300001", kTitle, "2025年01月02日 09:30"}},
         "verified 7300001"},
        {"Douyin, a work scheduled for tomorrow, at the resumption",
         "dy-1",
         true,
         {{"7200000", "冷萃上新", "2025年01月03日 10:00", "定时发布"},
          {"7300001", kTitle, "2025年01月02日 09:30"}},
         "verified NULL 7300001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shop shop(c.account_id);
        const std::string id = shop.requested();
        if (!c.resumed) shop.sites.show(c.shown);
        shop.approve(id, submitted);
        if (c.resumed) {
            shop.sites.show(c.shown);
            shop.resume(id, submitted + minutes(3));
        }
        EXPECT_EQ(shop.outcome(id), c.outcome);
    }
}

}  // namespace
}  // namespace veltrim::host::testing
