// Publications read back from works lists that change between reads: the real approval
// on stand-in creator sites whose list shows, at each read, the cards the test gives
// it, while the machine's clock moves on by the pause between reads. A relative time
// ("刚刚", "1分钟前") passes from card to card as the minutes go: what a card's edit page
// said belongs to that card only, never to the card that shows its time later. The own
// card may be listed a read or two late; whatever the list shows meanwhile, a receipt
// names the publication's own work or none.

#include <chrono>
#include <cstdio>

#include "creator_sites_fixture.hpp"

namespace veltrim::host::testing {
namespace {

using namespace std::chrono;

const std::string kTitle = "本周新品";
const std::string kPending = R"({"status":"pending","workId":null})";

// Where the list reads taken in one approval fall: a read every half minute.
constexpr seconds kBetweenReads{30};

class Shop : public SiteShop {
  public:
    explicit Shop(const std::string& account_id) : SiteShop(account_id, "host-works-list-reads") {}

    // Approved at `at`, the list read every kBetweenReads.
    std::string approve_at(const std::string& id, system_clock::time_point at) {
        return SiteShop::approve_at(id, at, kBetweenReads);
    }
};

// The publication's own card shows "刚刚" under review at the first read beside a
// card of its title posted a minute earlier; at the second read the earlier card has
// left the list and the own card shows "1分钟前", the time the other showed before.
// The earlier card is made outside the program, or belongs to a publication of the
// program that waits for its work or holds it. Whether the approval or a resumption
// reads the list, the own card is never given the other work's id, and no work is in
// two receipts.
TEST(WorksListReads, AnIdLearnedFromAnEditPageStaysWithItsCard) {
    enum class Other { Outside, Pending, Verified };
    const struct {
        std::string name;
        Other other;
        std::string other_outcome;
        std::string own_outcome;  // once the approval reads the list
    } cases[] = {
        {"made outside the program", Other::Outside, "", "verified 7300002"},
        // The own card may as well be the pending publication's: nothing is taken.
        {"a pending publication's", Other::Pending, "submitted_unverified NULL",
         "submitted_unverified NULL"},
        {"a verified publication's", Other::Verified, "verified 7300001", "verified 7300002"},
    };
    for (const auto& c : cases)
        for (const bool resumed : {false, true}) {
            SCOPED_TRACE(c.name + (resumed ? ", resumed" : ", approved"));
            Shop shop("dy-1");
            const auto base = floor<seconds>(system_clock::now());
            const auto other_posted = base - seconds(60);

            std::string other;
            if (c.other != Other::Outside) {
                other = shop.request(shop.save(kTitle));
                shop.set_clock(other_posted, kBetweenReads);
                if (c.other == Other::Verified) {
                    shop.sites.show_reads({{{"7300001", kTitle,
                                             shown_time(TimeForm::Relative, other_posted,
                                                        other_posted + kBetweenReads)}}});
                } else {
                    shop.sites.show({});
                }
                shop.approve(other);
                shop.submitted_at(other, other_posted);
            }

            const std::string own = shop.request(shop.save(kTitle));
            shop.set_clock(base, kBetweenReads);
            if (resumed) {
                shop.sites.show({});
                shop.approve(own);
                shop.submitted_at(own, base);
            }
            const auto first = base + kBetweenReads;
            const auto second = first + kBetweenReads;
            shop.sites.show_reads({
                {{"7300002", kTitle, shown_time(TimeForm::Relative, base, first), "reviewing"},
                 {"7300001", kTitle, shown_time(TimeForm::Relative, other_posted, first)}},
                {{"7300002", kTitle, shown_time(TimeForm::Relative, base, second)}},
            });
            if (resumed) {
                shop.resume(own);
            } else {
                shop.approve(own);
            }

            // A resumption that verifies adds its receipt to the approval's.
            std::string own_outcome = c.own_outcome;
            if (resumed && own_outcome.starts_with("verified"))
                own_outcome.insert(own_outcome.find(" "), " NULL");
            EXPECT_EQ(shop.outcome(own), own_outcome);
            if (!other.empty()) {
                EXPECT_EQ(shop.outcome(other), c.other_outcome);
            }
            EXPECT_EQ(shop.app("SELECT COUNT(*) FROM receipts WHERE execution_id = '" + own +
                               "' AND work_id = '7300001'"),
                      Rows{"0"});
            EXPECT_EQ(shop.app("SELECT work_id FROM receipts WHERE work_id IS NOT NULL GROUP BY "
                               "work_id HAVING COUNT(*) > 1"),
                      Rows{});
        }
}

// Two publications of one title a minute apart on a list of relative times: the first
// verifies; the second's card ticks from "刚刚" to "1分钟前" while the first's ticks from
// "1分钟前" to "2分钟前". Each verifies with its own work.
TEST(WorksListReads, TwoPublicationsOfOneTitleAMinuteApartEachTakeTheirOwnWork) {
    Shop shop("dy-1");
    const auto base = floor<seconds>(system_clock::now());
    const auto first_posted = base - seconds(60);

    const std::string first = shop.request(shop.save(kTitle));
    shop.set_clock(first_posted, kBetweenReads);
    shop.sites.show_reads(
        {{{"7300001", kTitle,
           shown_time(TimeForm::Relative, first_posted, first_posted + kBetweenReads)}}});
    EXPECT_EQ(shop.approve(first), R"({"status":"verified","workId":"7300001"})");

    const std::string second = shop.request(shop.save(kTitle));
    shop.set_clock(base, kBetweenReads);
    std::vector<std::vector<ListedWork>> reads;
    for (int n = 1; n <= 2; ++n) {
        const auto at = base + n * kBetweenReads;
        reads.push_back({{"7300002", kTitle, shown_time(TimeForm::Relative, base, at),
                          n == 1 ? "reviewing" : "published"},
                         {"7300001", kTitle, shown_time(TimeForm::Relative, first_posted, at)}});
    }
    EXPECT_EQ(reads[0][0].listed_at, "刚刚");
    EXPECT_EQ(reads[0][1].listed_at, "1分钟前");
    EXPECT_EQ(reads[1][0].listed_at, "1分钟前");
    EXPECT_EQ(reads[1][1].listed_at, "2分钟前");
    shop.sites.show_reads(reads);

    EXPECT_EQ(shop.approve(second), R"({"status":"verified","workId":"7300002"})");
    EXPECT_EQ(shop.outcome(first), "verified 7300001");
    EXPECT_EQ(shop.outcome(second), "verified 7300002");
}

// A list whose relative times keep three cards of the title in doubt at every read opens
// no more edit pages than the read-back's bound, and leaves the publication pending.
TEST(WorksListReads, EditPagesOfCardsInDoubtAreOpenedWithinABound) {
    Shop shop("dy-1");
    const auto base = floor<seconds>(system_clock::now());
    const std::string id = shop.request(shop.save(kTitle));
    shop.set_clock(base, kBetweenReads);
    std::vector<std::vector<ListedWork>> reads;
    for (int n = 1; n <= 8; ++n) {
        const auto at = base + n * kBetweenReads;
        // Three cards under a minute apart, each of which could be this publication's.
        reads.push_back(
            {{"7300003", kTitle, shown_time(TimeForm::Relative, base, at)},
             {"7300002", kTitle, shown_time(TimeForm::Relative, base - seconds(50), at)},
             {"7300001", kTitle, shown_time(TimeForm::Relative, base - seconds(100), at)}});
    }
    shop.sites.show_reads(reads);

    EXPECT_EQ(shop.approve(id), kPending);
    EXPECT_EQ(shop.sites.edit_pages_opened(), platform_douyin::edit_page_visits);
    EXPECT_EQ(shop.outcome(id), "submitted_unverified NULL");
}

// Everyday publications on both platforms, beside last week's work of the same title,
// in every form a works list shows times in: each takes its own work.
TEST(WorksListReads, NormalPublicationsTakeTheirOwnWorkInEveryListedForm) {
    const struct {
        std::string name;
        TimeForm form;
    } forms[] = {
        {"YYYY年MM月DD日 HH:MM", TimeForm::FullDate},
        {"YYYY-MM-DD HH:MM", TimeForm::NumericDate},
        {"MM-DD HH:MM", TimeForm::MonthDay},
        {"M月D日 H:MM", TimeForm::ChineseMonthDay},
        {"今天 HH:MM", TimeForm::DayWord},
        {"N分钟前", TimeForm::Relative},
    };
    for (const auto& [name, form] : forms) {
        for (const std::string account : {"dy-1", "xhs-main"}) {
            SCOPED_TRACE(name + " on " + account);
            Shop shop(account);
            const auto base = floor<seconds>(system_clock::now());
            const std::string id = shop.request(shop.save(kTitle));
            shop.set_clock(base, kBetweenReads);
            const auto read = base + kBetweenReads;
            shop.sites.show({{"7300002", kTitle, shown_time(form, base, read)},
                             {"7300001", kTitle, shown_time(form, base - days(7), read)}});

            EXPECT_EQ(shop.approve(id), R"({"status":"verified","workId":"7300002"})");
        }
    }
}

// A minute boundary well in the past, so that no listed time lies ahead of the clock.
system_clock::time_point minute_ago(minutes back) {
    return floor<minutes>(system_clock::now()) - back;
}

// Three publications of one title within three minutes: the first verified, the second
// pending with its card under review, the third approved while its own card is not
// listed yet. The first's card, whose id only its edit page tells, must not stand in
// for the second's work, or the third takes the second's work and the second, once
// resumed, the third's.
TEST(WorksListReads, AWorkAReceiptHoldsDoesNotStandInForAPendingPublicationsWork) {
    Shop shop("dy-1");
    const auto base = minute_ago(minutes(30));
    const ListedWork first_card{"7300001", kTitle, listed_minute(base + seconds(10))};

    const std::string first = shop.request(shop.save(kTitle));
    shop.sites.show({first_card});
    EXPECT_EQ(shop.approve_at(first, base + seconds(10)),
              R"({"status":"verified","workId":"7300001"})");

    const std::string second = shop.request(shop.save(kTitle));
    shop.sites.show(
        {{"7300002", kTitle, listed_minute(base + seconds(60)), "reviewing"}, first_card});
    EXPECT_EQ(shop.approve_at(second, base + seconds(60)), kPending);

    // The third's own card is not listed yet; the second's is published by now.
    const std::string third = shop.request(shop.save(kTitle));
    const ListedWork second_card{"7300002", kTitle, listed_minute(base + seconds(60))};
    shop.sites.show({second_card, first_card});
    EXPECT_EQ(shop.approve_at(third, base + seconds(150)), kPending);

    shop.sites.show(
        {{"7300003", kTitle, listed_minute(base + seconds(150))}, second_card, first_card});
    EXPECT_EQ(shop.resume(second), "verified");
    EXPECT_EQ(shop.resume(third), "verified");
    EXPECT_EQ(shop.outcome(first), "verified 7300001");
    EXPECT_EQ(shop.outcome(second), "verified NULL 7300002");
    EXPECT_EQ(shop.outcome(third), "verified NULL 7300003");
}

// The same with a work of the title made outside the program 140 seconds before a
// pending publication's submission, 190 seconds before this one's: it may pass for the
// pending one's work, never shift that one's work onto this publication.
TEST(WorksListReads, AnOutsideWorkBeforeAPendingPublicationDoesNotShiftItsWorkOntoThisOne) {
    Shop shop("dy-1");
    const auto base = minute_ago(minutes(30));
    const ListedWork outside{"7200000", kTitle, listed_minute(base + seconds(10))};

    const std::string pending = shop.request(shop.save(kTitle));
    shop.sites.show(
        {{"7300002", kTitle, listed_minute(base + seconds(150)), "reviewing"}, outside});
    EXPECT_EQ(shop.approve_at(pending, base + seconds(150)), kPending);

    const std::string id = shop.request(shop.save(kTitle));
    shop.sites.show({{"7300002", kTitle, listed_minute(base + seconds(150))}, outside});
    EXPECT_EQ(shop.approve_at(id, base + seconds(200)), kPending);
    EXPECT_EQ(shop.outcome(id), "submitted_unverified NULL");
}

// A publication whose title begins with a pending publication's: that one's card is
// listed under its own title minutes before this one's, which that title names as well.
// Each card goes to the publication its place in time gives it to, in the approval as
// in a resumption, whichever publication is resumed first.
TEST(WorksListReads, ALongerTitlesCardIsTakenBesideAPendingShorterTitlesCard) {
    for (const bool shorter_first : {true, false}) {
        SCOPED_TRACE(shorter_first ? "shorter resumed first" : "longer resumed first");
        Shop shop("dy-1");
        const auto base = minute_ago(minutes(30));
        const std::string shorter = shop.request(shop.save(kTitle));
        shop.sites.show({});
        EXPECT_EQ(shop.approve_at(shorter, base), kPending);

        const std::string longer = shop.request(shop.save(kTitle + " 第二期"));
        shop.sites.show({});
        EXPECT_EQ(shop.approve_at(longer, base + minutes(5)), kPending);

        shop.sites.show({{"7300002", kTitle + " 第二期", listed_minute(base + minutes(5))},
                         {"7300001", kTitle, listed_minute(base)}});
        for (const std::string& id :
             shorter_first ? std::vector{shorter, longer} : std::vector{longer, shorter}) {
            EXPECT_EQ(shop.resume(id), "verified");
        }
        EXPECT_EQ(shop.outcome(shorter), "verified NULL 7300001");
        EXPECT_EQ(shop.outcome(longer), "verified NULL 7300002");
    }
}

// An execution an earlier version submitted, before the moment of a submission was
// recorded, resumed: last week's work of the title, made outside the program before the
// request, is not its work; a work listed after the request may be, or may be another
// made outside the program before the unknown submission, and is left to the owner.
TEST(WorksListReads, AnExecutionWithoutARecordedSubmissionTakesNoWorkOfItsTitle) {
    Shop shop("dy-1");
    const std::string id = shop.request(shop.save(kTitle));
    shop.sites.show({});
    EXPECT_EQ(shop.approve(id), kPending);
    shop.app("DELETE FROM execution_submissions WHERE execution_id = '" + id + "'");

    const std::string last_week = listed_minute(system_clock::now() - days(7));
    shop.sites.show({{"7100000", kTitle, last_week}});
    EXPECT_EQ(shop.resume(id),
              "review: 抖音作品管理页未回读到《本周新品》：SubmittedUnverified（steps=["
              "\"expect:video_count=1\", \"manage_page\", \"skipped:before_submit(" +
                  last_week + ")\", \"reads:8\", \"not_found\"]）");

    const std::string later = listed_minute(system_clock::now() + minutes(1));
    shop.sites.show({{"7300001", kTitle, later}, {"7100000", kTitle, last_week}});
    EXPECT_EQ(shop.resume(id),
              "review: 抖音作品管理页未回读到《本周新品》：SubmittedUnverified（steps=["
              "\"expect:video_count=1\", \"manage_page\", \"skipped:before_submit(" +
                  last_week + ")\", \"skipped:maybe_before_submit(" + later +
                  ")\", \"reads:8\", \"not_found\"]）");
    EXPECT_EQ(shop.outcome(id), "submitted_unverified NULL");
}

// Titles as a shop types them: a full-width blank, a no-break space, a run of blanks, a
// zero-width space, a blank left at the end. Douyin's works list hands a card's title on
// with its white space collapsed (the page script's collapse), Xiaohongshu's trimmed
// (the note list script's trim); the publication takes its own card, the only one
// listed.
TEST(WorksListReads, ATitleTypedWithOtherBlanksFindsItsOwnCard) {
    const struct {
        std::string account_id;
        std::string typed;
        std::string listed;
    } cases[] = {
        {"dy-1", "本周新品\u3000限时特惠", "本周新品 限时特惠"},
        {"dy-1", "本周新品\u00A0限时特惠", "本周新品 限时特惠"},
        {"dy-1", "本周新品  限时特惠", "本周新品 限时特惠"},
        {"dy-1", "本周新品\u200B限时特惠", "本周新品\u200B限时特惠"},
        {"xhs-main", "本周新品 ", "本周新品"},
        {"xhs-main", "\u3000本周新品", "本周新品"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account_id + " " + c.typed);
        Shop shop(c.account_id);
        const auto at = floor<seconds>(system_clock::now());
        const std::string id = shop.request(shop.save(c.typed));
        shop.sites.show({{"7300001", c.listed, listed_minute(at)}});
        EXPECT_EQ(shop.approve_at(id, at), R"({"status":"verified","workId":"7300001"})");
    }
}

// A publication left pending earlier (its card was not listed in time) and today's
// publication of the same title: the list shows today's card to the minute and the
// earlier one's by the hour or the day, as lists of relative times do for older
// works. The cards lie hours apart in the order of their submissions; the earlier
// card may be that publication's work or an older one, never today's, which is taken.
TEST(WorksListReads, ACardShownByTheHourBesideAnOlderPendingPublication) {
    const struct {
        std::string account_id;
        minutes earlier;
        std::string earlier_shown;
    } cases[] = {
        {"dy-1", minutes(150), "2小时前"},
        {"dy-1", minutes(60 * 26), "1天前"},
        {"xhs-main", minutes(150), "2小时前"},
        {"xhs-main", minutes(60 * 26), "1天前"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account_id + " " + c.earlier_shown);
        Shop shop(c.account_id);
        const auto now = minute_ago(minutes(1));
        const std::string earlier = shop.request(shop.save(kTitle));
        shop.sites.show({});
        EXPECT_EQ(shop.approve_at(earlier, now - c.earlier), kPending);

        const std::string id = shop.request(shop.save(kTitle));
        shop.sites.show({{"7300002", kTitle, "刚刚"}, {"7300001", kTitle, c.earlier_shown}});
        EXPECT_EQ(shop.approve_at(id, now), R"({"status":"verified","workId":"7300002"})");
        EXPECT_EQ(shop.outcome(id), "verified 7300002");
    }
}

// A publication left pending, resumed a week later, after the owner posted next week's
// work of the title by hand. Its own card is missing; or it is listed, but an earlier
// publication of the title whose submission never reached the site is pending too; or
// a later pending publication's card is listed as well. A work made a week after the
// submission is not this publication's, and the work of another publication never is;
// with the earlier publication's card missing the own card cannot be told from it, so
// nothing is taken.
TEST(WorksListReads, AWorkMadeByHandLongAfterTheSubmissionShiftsNoCardOntoIt) {
    const struct {
        std::string name;
        bool own_listed;
        bool later_pending;
    } cases[] = {
        {"own card missing", false, false},
        {"own card listed", true, false},
        {"own card and a later pending publication's listed", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shop shop("dy-1");
        const auto submitted = minute_ago(minutes(8 * 24 * 60));
        // Once the own card is listed, an earlier publication whose work never reached
        // the site is pending beside it.
        if (c.own_listed) {
            const std::string lost = shop.request(shop.save(kTitle));
            shop.sites.show({});
            EXPECT_EQ(shop.approve_at(lost, submitted - minutes(5)), kPending);
        }
        const std::string id = shop.request(shop.save(kTitle));
        shop.sites.show({});
        EXPECT_EQ(shop.approve_at(id, submitted), kPending);
        std::vector<ListedWork> listed = {{"7200000", kTitle, listed_minute(submitted + days(7))}};
        if (c.later_pending) {
            const std::string later = shop.request(shop.save(kTitle));
            EXPECT_EQ(shop.approve_at(later, submitted + minutes(5)), kPending);
            listed.push_back({"7300003", kTitle, listed_minute(submitted + minutes(5))});
        }
        if (c.own_listed) listed.push_back({"7300002", kTitle, listed_minute(submitted)});

        shop.sites.show(listed);
        shop.set_clock(submitted + days(7) + minutes(10));
        shop.resume(id);
        EXPECT_EQ(shop.outcome(id), "submitted_unverified NULL");
    }
}

}  // namespace
}  // namespace veltrim::host::testing
