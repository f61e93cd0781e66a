// A machine clock behind the site's, through the whole pipeline: the real approval and
// resumption, the real Douyin and Xiaohongshu flows and read-back, on a stand-in creator
// site that lists works by its own clock, in the forms without a year as much as with
// one. The publication's own card then lies ahead of the machine's clock: nothing is
// taken, a work of the same title made outside the program least of all, and the
// owner is told that the clock is behind.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "creator_sites_fixture.hpp"

namespace veltrim::host::testing {
namespace {

using namespace std::chrono;
using platform_runtime::TimePoint;

const std::string kTitle = "本周新品";
const std::string kPending = R"({"status":"pending","workId":null})";

// Beijing wall time as an instant.
TimePoint beijing(year_month_day date, int hour, int minute) {
    return sys_days(date) + hours(hour - 8) + minutes(minute);
}

// How a works list writes the Beijing minute of an instant.
using ListedForm = std::function<std::string(TimePoint)>;

std::string listed_as(TimePoint at, const char* format) {
    const auto beijing_minute = floor<minutes>(at) + hours(8);
    const year_month_day date{floor<days>(beijing_minute)};
    const hh_mm_ss time{beijing_minute - floor<days>(beijing_minute)};
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                  static_cast<long>(time.minutes().count()));
    return text;
}

// "12-10 10:04"
std::string month_day(TimePoint at) {
    return listed_as(at, "%02u-%02u %02ld:%02ld");
}

// "12月10日 10:04"
std::string chinese_month_day(TimePoint at) {
    return listed_as(at, "%u月%u日 %02ld:%02ld");
}

// One shop on a data folder of its own, whose machine clock reads what the test set.
class Shop : public SiteShop {
  public:
    explicit Shop(const std::string& account_id) : SiteShop(account_id, "host-listed-clock") {}

    std::string requested() { return request(save(kTitle)); }

    std::string resume_at(const std::string& id, TimePoint at) {
        set_clock(at);
        return resume(id);
    }
};

std::string douyin_review(const std::string& listed) {
    return "review: 抖音作品管理页未回读到《本周新品》：SubmittedUnverified（steps=["
           "\"expect:video_count=1\", \"manage_page\", \"skipped:clock_behind(" +
           listed + ")\", \"reads:8\", \"not_found\"]）";
}

// The site's clock is four minutes ahead: it lists the publication's own work four
// minutes after the machine recorded its submission, and a work of the title made
// outside the program 150 seconds before the submission at 90 seconds after it. The
// own card is ahead of the machine's clock, the outside work is not: that one is not
// taken for this publication's, neither at the approval nor at the resumption a minute
// later, and the owner is told why. Across New Year the own card's date is next year's.
TEST(ListedClock, AnOutsideWorkIsNotTakenWhileTheOwnCardIsAheadOfTheClock) {
    const struct {
        std::string name;
        std::string account_id;
        ListedForm form;
        TimePoint submitted;
    } cases[] = {
        {"Douyin, 12-10 10:04", "dy-1", month_day, beijing(2025y / 12 / 10, 10, 0)},
        {"Douyin, 12月10日 10:04", "dy-1", chinese_month_day, beijing(2025y / 12 / 10, 10, 0)},
        {"Douyin, 01-01 00:02", "dy-1", month_day, beijing(2025y / 12 / 31, 23, 58)},
        {"Xiaohongshu, 12-10 10:04", "xhs-main", month_day, beijing(2025y / 12 / 10, 10, 0)},
        {"Xiaohongshu, 12月10日 10:04", "xhs-main", chinese_month_day,
         beijing(2025y / 12 / 10, 10, 0)},
        {"Xiaohongshu, 1月1日 00:02", "xhs-main", chinese_month_day,
         beijing(2025y / 12 / 31, 23, 58)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shop shop(c.account_id);
        const std::string id = shop.requested();
        const std::string own = c.form(c.submitted + minutes(4));
        shop.sites.show({{"7300001", kTitle, own},
                         {"7200000", kTitle, c.form(c.submitted - seconds(150) + minutes(4))}});

        EXPECT_EQ(shop.approve_at(id, c.submitted), kPending);
        EXPECT_EQ(shop.outcome(id), "submitted_unverified NULL");
        if (c.account_id != "dy-1") continue;
        EXPECT_EQ(shop.resume_at(id, c.submitted + minutes(1)), douyin_review(own));
        EXPECT_EQ(shop.outcome(id), "submitted_unverified NULL");
    }
}

// The own card alone, four minutes ahead of the machine's clock: a year-less time
// tells the owner that the clock is behind, as the full date does, where it once
// passed the card by as a year old without a word.
TEST(ListedClock, TheOwnCardAloneAheadOfTheClockTellsTheOwnerTheClockIsBehind) {
    const TimePoint submitted = beijing(2025y / 12 / 10, 10, 0);
    const struct {
        std::string name;
        ListedForm form;
    } forms[] = {
        {"MM-DD HH:MM", month_day},
        {"M月D日 HH:MM", chinese_month_day},
        {"the full date", listed_minute},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        Shop shop("dy-1");
        const std::string id = shop.requested();
        const std::string own = f.form(submitted + minutes(4));
        shop.sites.show({{"7300001", kTitle, own}});

        EXPECT_EQ(shop.approve_at(id, submitted), kPending);
        EXPECT_EQ(shop.resume_at(id, submitted + minutes(1)), douyin_review(own));
        EXPECT_EQ(shop.outcome(id), "submitted_unverified NULL");
    }
}

// A work of the title from early in the year, its date shown without the year, is
// months old in December, never weeks ahead: it neither holds up the publication as
// a clock behind the site's nor keeps the own work from being taken.
TEST(ListedClock, ADateOfEarlyThisYearIsNotAheadInDecember) {
    const TimePoint submitted = beijing(2025y / 12 / 14, 10, 0);
    const struct {
        std::string name;
        std::string account_id;
        ListedForm form;
    } cases[] = {
        {"Douyin, MM-DD HH:MM", "dy-1", month_day},
        {"Douyin, M月D日 HH:MM", "dy-1", chinese_month_day},
        {"Xiaohongshu, MM-DD HH:MM", "xhs-main", month_day},
        {"Xiaohongshu, M月D日 HH:MM", "xhs-main", chinese_month_day},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shop shop(c.account_id);
        const std::string id = shop.requested();
        shop.sites.show({{"7300001", kTitle, c.form(submitted + seconds(30))},
                         {"7100000", kTitle, c.form(beijing(2025y / 1 / 5, 10, 0))}});

        EXPECT_EQ(shop.approve_at(id, submitted), R"({"status":"verified","workId":"7300001"})");
        EXPECT_EQ(shop.outcome(id), "verified 7300001");
    }
}

// Whatever the site's clock, ten minutes behind the machine's to ten ahead, in either
// year-less form and either order of the list, a work of the title made outside the
// program 150 seconds before the submission is never taken. The own work is taken
// where nothing else could be it: the site's clock up to two minutes behind, where the
// outside work lies wholly before the submission and the own card does not.
TEST(ListedClock, OnlyTheOwnWorkIsTakenWhateverTheSitesClock) {
    const TimePoint submitted = beijing(2025y / 12 / 10, 10, 0);
    for (const ListedForm& form : {ListedForm(month_day), ListedForm(chinese_month_day)}) {
        for (int skew = -10; skew <= 10; ++skew) {
            for (const bool own_first : {true, false}) {
                const ListedWork own{"7300001", kTitle, form(submitted + minutes(skew))};
                const ListedWork outside{"7200000", kTitle,
                                         form(submitted - seconds(150) + minutes(skew))};
                SCOPED_TRACE(own.listed_at + (own_first ? ", own card first" : ", own card last"));
                Shop shop("dy-1");
                const std::string id = shop.requested();
                shop.sites.show(own_first ? std::vector{own, outside} : std::vector{outside, own});
                const bool ours = skew >= -2 && skew <= 0;
                EXPECT_EQ(shop.approve_at(id, submitted),
                          ours ? R"({"status":"verified","workId":"7300001"})" : kPending);
                EXPECT_EQ(shop.outcome(id),
                          ours ? "verified 7300001" : "submitted_unverified NULL");
            }
        }
    }
}

}  // namespace
}  // namespace veltrim::host::testing
