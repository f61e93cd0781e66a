#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "veltrim/platform-runtime/read_back_guard.hpp"
#include "veltrim/support/white_space.hpp"
#include "veltrim/testing/listed_time_table.hpp"
#include "veltrim/testing/page_runner.hpp"

using namespace std::chrono;
using nlohmann::json;
using veltrim::platform_runtime::decide_read;
using veltrim::platform_runtime::GuardCard;
using veltrim::platform_runtime::listed_time;
using veltrim::platform_runtime::listed_time_script;
using veltrim::platform_runtime::OtherPublication;
using veltrim::platform_runtime::owner_review_notes;
using veltrim::platform_runtime::ReadBackGuard;
using veltrim::platform_runtime::ReadDecision;
using veltrim::platform_runtime::TimePoint;
using veltrim::platform_runtime::TitleRule;
using veltrim::platform_runtime::WorkIdState;

namespace {

// Beijing wall time on 2024-03-08 as an instant.
TimePoint beijing(int hour, int minute, int second = 0) {
    return sys_days{2024y / 3 / 8} + hours(hour - 8) + minutes(minute) + seconds(second);
}

const TitleRule exact = [](std::string_view card, std::string_view wanted) {
    return card == wanted;
};

GuardCard card(std::optional<std::string> listed_at, std::string id = "7300001",
               std::string title = "本周新品") {
    GuardCard made;
    made.title = std::move(title);
    made.listed_at = std::move(listed_at);
    made.id_state = WorkIdState::Known;
    made.work_id = std::move(id);
    return made;
}

ReadBackGuard guard_at(TimePoint submitted, TimePoint now,
                       std::vector<OtherPublication> others = {}) {
    return {submitted, {"7100000"}, std::move(others), [now] { return now; }};
}

ReadDecision taken(std::size_t index, std::vector<std::string> evidence = {}) {
    return {std::move(evidence), index, {}};
}

ReadDecision nothing(std::vector<std::string> evidence) {
    return {std::move(evidence), std::nullopt, {}};
}

}  // namespace

namespace {

// A range as the table writes it: its two ends in Beijing time, or null.
json table_form(const std::optional<veltrim::platform_runtime::ListedRange>& range) {
    if (!range) return nullptr;
    const auto beijing_text = [](sys_seconds at) {
        const auto local = at + hours(8);
        const year_month_day date{floor<days>(local)};
        const hh_mm_ss time{local - floor<days>(local)};
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld",
                      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                      static_cast<long>(time.minutes().count()),
                      static_cast<long>(time.seconds().count()));
        return std::string(text);
    };
    return json::array({beijing_text(range->earliest), beijing_text(range->latest)});
}

}  // namespace

// Every row of the table, at its clock: what the page script hands on reads as the
// row's range, and so does the card's own text where the script hands on a plainer form.
TEST(ListedTime, ReadsTheTableOfListedTimes) {
    const auto rows = veltrim::testing::listed_time_table();
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        if (!row.text) continue;
        SCOPED_TRACE(row.clock_text + " " + *row.text);
        EXPECT_EQ(table_form(listed_time(*row.text, row.clock)), table_form(row.range));
        EXPECT_EQ(table_form(listed_time(row.shown, row.clock)), table_form(row.range));
    }
}

// The page script finds the same times inside a card's text, alone or among other
// words, and hands on each whole: never the time of day without its date, never
// nothing for a time the program cannot read.
TEST(ListedTime, ThePageScriptHandsOnWhatTheTableSays) {
    const auto rows = veltrim::testing::listed_time_table();
    ASSERT_FALSE(rows.empty());
    std::vector<veltrim::testing::PageCase> cases;
    for (const auto& row : rows) {
        for (const std::string& around : {row.shown, "发布于 " + row.shown + " · 播放 12"}) {
            cases.push_back({"", "",
                             "(function () {" + std::string(listed_time_script()) +
                                 "return listedTime(" + json(around).dump() + ");})()"});
        }
    }
    const auto results = veltrim::testing::run_page_cases(cases);
    ASSERT_EQ(results.size(), cases.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& row = rows[i / 2];
        SCOPED_TRACE(row.clock_text + " " + row.shown + (i % 2 ? " among other words" : ""));
        const json expected = row.text ? json(*row.text) : json(nullptr);
        ASSERT_EQ(results[i], (json{{"value", expected}, {"after", nullptr}}));
        if (row.text) {
            EXPECT_EQ(table_form(listed_time(results[i]["value"].get<std::string>(), row.clock)),
                      table_form(row.range));
        }
    }
}

// The page script takes for a blank exactly what the program does: every character of
// the Basic Multilingual Plane between a day word and its time, where the program's
// white space has the two read as one time and anything else keeps them apart.
TEST(ListedTime, ThePageScriptsWhiteSpaceIsTheProgramsOwn) {
    const auto results =
        veltrim::testing::run_page_cases({{"", "",
                                           "(function () {" + std::string(listed_time_script()) +
                                               R"JS(
        var blanks = [];
        for (var c = 0; c <= 0xFFFF; ++c) {
          if (c >= 0xD800 && c <= 0xDFFF) continue;
          if (listedTime("今天" + String.fromCharCode(c) + "10:05") === "今天 10:05") blanks.push(c);
        }
        return blanks;
      })())JS"}});
    ASSERT_EQ(results.size(), 1u);
    json expected = json::array();
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (veltrim::support::is_white_space(c)) expected.push_back(static_cast<unsigned>(c));
    }
    EXPECT_EQ(results[0], (json{{"value", expected}, {"after", nullptr}}));
}

// A card can be this publication's only when its earliest instant lies no more than
// two minutes before the submission; one whose range lies wholly before that is an
// older work, and one whose range reaches across it may be either.
TEST(ReadBackGuard, TheTwoMinuteBoundaryInEveryForm) {
    const TimePoint submitted = beijing(10, 0, 30);  // a card of 09:58:30 or later may be ours
    const struct {
        TimePoint now;
        std::string before;  // wholly before 09:58:30
        std::string maybe;   // reaching from before 09:58:30 to after it
        std::optional<std::string> ours;
    } cases[] = {
        {beijing(10, 5), "2024年03月08日 09:57", "2024年03月08日 09:58", "2024年03月08日 09:59"},
        {beijing(10, 5), "2024年3月8日 9:57", "2024年3月8日 9:58", "2024年3月8日 9:59"},
        {beijing(10, 5), "3月8日 09:57", "3月8日 9:58", "3月8日 9:59"},
        {beijing(10, 5), "2024-03-08 09:58:29", "2024-03-08 09:58", "2024-03-08 09:58:30"},
        {beijing(10, 5), "今天 9:57", "今天 9:58", "今天 09:59"},
        {beijing(10, 5), "9:57", "09:58", "9:59"},
        {beijing(10, 5), "7分钟前", "6分钟前", "5分钟前"},
        // "1小时前" would be ours but for its reaching long after the submission too.
        {beijing(12, 0), "3小时前", "2小时前", std::nullopt},
        {beijing(0, 10) + 24h, "昨天 9:57", "昨天 9:58", "昨天 09:59"},
        {beijing(0, 10) + 48h, "前天 9:57", "前天 9:58", "前天 09:59"},
        {beijing(10, 5), "2024年3月7日", "2024年3月8日", std::nullopt},
        {beijing(10, 5) + 24h, "2天前", "昨天", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maybe);
        const ReadBackGuard guard = guard_at(submitted, c.now);
        EXPECT_EQ(decide_read({card(c.before)}, "本周新品", exact, guard),
                  nothing({"skipped:before_submit(" + c.before + ")"}));
        EXPECT_EQ(decide_read({card(c.maybe)}, "本周新品", exact, guard),
                  nothing({"skipped:maybe_before_submit(" + c.maybe + ")"}));
        if (!c.ours) continue;
        EXPECT_EQ(decide_read({card(c.before, "7100001"), card(*c.ours)}, "本周新品", exact, guard),
                  taken(1, {"skipped:before_submit(" + c.before + ")"}));
        // The one that may be older may as well be this one's: neither is taken.
        EXPECT_EQ(decide_read({card(c.maybe, "7100002"), card(*c.ours)}, "本周新品", exact, guard),
                  nothing({"skipped:several_cards(2)"}));
    }
    EXPECT_EQ(decide_read({card("刚刚")}, "本周新品", exact, guard_at(submitted, beijing(10, 1))),
              taken(0));
}

// The sites list a work at the moment they took it, seconds after the click: a card
// listed wholly more than ten minutes after the submission is a work made after it (the
// owner's next one of the title, by hand), and one whose range reaches that far may be.
// Neither is taken, nor does either fill another publication's place.
TEST(ReadBackGuard, ACardListedLongAfterTheSubmissionIsAnotherWork) {
    const TimePoint submitted = beijing(10, 0, 30);  // a card up to 10:10:30 may be ours
    const ReadBackGuard guard = guard_at(submitted, beijing(12, 0));
    EXPECT_EQ(decide_read({card("2024年03月08日 10:10")}, "本周新品", exact, guard),
              nothing({"skipped:maybe_after_submit(2024年03月08日 10:10)"}));
    EXPECT_EQ(decide_read({card("1小时前")}, "本周新品", exact, guard),
              nothing({"skipped:maybe_after_submit(1小时前)"}));
    EXPECT_EQ(decide_read({card("2024年03月08日 10:11", "7300002"), card("2024年03月08日 10:09")},
                          "本周新品", exact, guard),
              taken(1, {"skipped:after_submit(2024年03月08日 10:11)"}));
    // A publication pending since 9:00 is no claimant of a card of 10:09.
    const OtherPublication earlier{"exec-a", "本周新品", beijing(9, 0), false};
    EXPECT_EQ(decide_read({card("2024年03月08日 10:09"), card("2024年03月08日 09:00", "7300000")},
                          "本周新品", exact, guard_at(submitted, beijing(12, 0), {earlier})),
              taken(0, {"skipped:before_submit(2024年03月08日 09:00)"}));
}

// A time the machine's clock has not reached yet, on a card that could be this
// publication's, means the clock is behind: nothing is taken. A clock ahead only makes
// the new work look older than its submission.
TEST(ReadBackGuard, AMachineClockOffByFiveMinutes) {
    // The real time is 10:06; last week's habit left a same-title work at 10:00.
    const GuardCard six_minutes_old = card("2024年03月08日 10:00", "7200000");
    const GuardCard new_work = card("2024年03月08日 10:06");

    // Five minutes slow: the submission was recorded at 10:01 for 10:06.
    const ReadBackGuard slow = guard_at(beijing(10, 1), beijing(10, 1, 30));
    EXPECT_EQ(decide_read({new_work, six_minutes_old}, "本周新品", exact, slow),
              nothing({"skipped:clock_behind(2024年03月08日 10:06)"}));
    // Two minutes ahead of the clock is within what the two clocks may disagree by.
    EXPECT_EQ(decide_read({card("2024年03月08日 10:03")}, "本周新品", exact, slow), taken(0));

    // Five minutes fast: recorded at 10:11 for 10:06, so the new work looks older
    // than the submission and waits for the owner, like the six-minute-old one.
    const ReadBackGuard fast = guard_at(beijing(10, 11), beijing(10, 11, 30));
    EXPECT_EQ(decide_read({new_work, six_minutes_old}, "本周新品", exact, fast),
              nothing({"skipped:before_submit(2024年03月08日 10:06)",
                       "skipped:before_submit(2024年03月08日 10:00)"}));
}

// A work scheduled for later, or any card ahead of the clock, holds up only a decision
// that needs it: a card that could be this publication's, or one a pairing places.
TEST(ReadBackGuard, ATimeAheadOfTheClockHoldsUpOnlyWhatNeedsIt) {
    const ReadBackGuard guard = guard_at(beijing(10, 0, 30), beijing(10, 3));
    const GuardCard ours = card("2024年03月08日 10:01");
    const auto tomorrow = [](std::string id, std::string title = "本周新品") {
        return card("2024年03月09日 10:00", std::move(id), std::move(title));
    };
    GuardCard other_count = tomorrow("7300003");
    other_count.could_be_ours = false;
    // Ahead of the clock, and within what another publication's work could show.
    GuardCard soon_other_count = card("2024年03月08日 10:06", "7300003");
    soon_other_count.could_be_ours = false;
    GuardCard unknown_id = tomorrow("");
    unknown_id.id_state = WorkIdState::Unknown;
    const OtherPublication later{"exec-b", "本周新品", beijing(10, 2), false};
    const struct {
        std::string name;
        std::vector<GuardCard> cards;
        std::vector<OtherPublication> others;
        ReadDecision expected;
    } cases[] = {
        {"another title scheduled for tomorrow",
         {tomorrow("7300002", "冷萃上新"), ours},
         {},
         taken(1)},
        {"another title later today",
         {card("今天 18:00", "7300002", "冷萃上新"), ours},
         {},
         taken(1)},
        {"this title",
         {tomorrow("7300002"), ours},
         {},
         nothing({"skipped:clock_behind(2024年03月09日 10:00)"})},
        {"this title, its id not learned yet",
         {unknown_id, ours},
         {},
         nothing({"skipped:clock_behind(2024年03月09日 10:00)"})},
        {"this title, held by a receipt",
         {tomorrow("7100000"), ours},
         {},
         taken(1, {"skipped:held_by_receipt(7100000)"})},
        {"this title, another image count",
         {other_count, ours},
         {},
         taken(1, {"skipped:after_submit(2024年03月09日 10:00)"})},
        {"another image count, placed by a pairing",
         {soon_other_count, ours},
         {later},
         nothing({"skipped:clock_behind(2024年03月08日 10:06)", "skipped:shared_with(exec-b)"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadBackGuard with_others = guard;
        with_others.others = c.others;
        EXPECT_EQ(decide_read(c.cards, "本周新品", exact, with_others), c.expected);
    }
}

TEST(ReadBackGuard, ACardWithoutAReadableTimeIsTakenOnlyWhereNoOtherPublicationHadItsTitle) {
    const TimePoint submitted = beijing(10, 0, 30);
    const TimePoint now = beijing(10, 3);
    const GuardCard older = card("2024年03月01日 10:00", "7100001");
    const OtherPublication last_week{"exec-last-week", "本周新品", beijing(10, 0) - 7 * 24h, true};

    // Unreadable: never taken, whoever else had the title.
    EXPECT_EQ(decide_read({card("3个月前"), older}, "本周新品", exact, guard_at(submitted, now)),
              nothing({"skipped:unreadable_time(3个月前)",
                       "skipped:before_submit(2024年03月01日 10:00)"}));
    // No time at all: taken only where the title is new to the account.
    EXPECT_EQ(decide_read({card(std::nullopt), older}, "本周新品", exact, guard_at(submitted, now)),
              taken(0, {"skipped:before_submit(2024年03月01日 10:00)"}));
    EXPECT_EQ(decide_read({card(std::nullopt), older}, "本周新品", exact,
                          guard_at(submitted, now, {last_week})),
              nothing({"skipped:no_time(exec-last-week)",
                       "skipped:before_submit(2024年03月01日 10:00)"}));
    // Another title of the account does not count.
    OtherPublication other_title = last_week;
    other_title.title = "冷萃上新";
    EXPECT_EQ(decide_read({card(std::nullopt)}, "本周新品", exact,
                          guard_at(submitted, now, {other_title})),
              taken(0));
}

TEST(ReadBackGuard, OneCardOnlyAndOnlyWithItsIdAndOnceItIsPublished) {
    const ReadBackGuard guard = guard_at(beijing(10, 0, 30), beijing(10, 3));
    GuardCard reviewing = card("2024年03月08日 10:01");
    reviewing.finished = false;
    GuardCard unknown = card("2024年03月08日 10:01");
    unknown.id_state = WorkIdState::Unknown;
    GuardCard unlearnable = unknown;
    unlearnable.id_state = WorkIdState::Unlearnable;
    GuardCard other_count = card("2024年03月08日 10:02", "7300003");
    other_count.could_be_ours = false;

    EXPECT_EQ(decide_read({reviewing}, "本周新品", exact, guard), nothing({}));
    EXPECT_EQ(decide_read({card("2024年03月08日 10:01"), card("2024年03月08日 10:02", "7300002")},
                          "本周新品", exact, guard),
              nothing({"skipped:several_cards(2)"}));
    // A card under review is a card of the title all the same.
    EXPECT_EQ(
        decide_read({reviewing, card("2024年03月08日 10:02", "7300002")}, "本周新品", exact, guard),
        nothing({"skipped:several_cards(2)"}));
    EXPECT_EQ(decide_read({other_count, card("2024年03月08日 10:01")}, "本周新品", exact, guard),
              taken(1));
    EXPECT_EQ(decide_read({card("2024年03月08日 10:01", "7100000")}, "本周新品", exact, guard),
              nothing({"skipped:held_by_receipt(7100000)"}));

    EXPECT_EQ(decide_read({unknown}, "本周新品", exact, guard),
              (ReadDecision{{}, std::nullopt, {0}}));
    EXPECT_EQ(decide_read({unlearnable}, "本周新品", exact, guard),
              nothing({"skipped:no_work_id(本周新品 2024年03月08日 10:01)"}));
    // Several cards: their ids may show that all but one are another's.
    EXPECT_EQ(
        decide_read({unknown, card("2024年03月08日 10:02", "7300002")}, "本周新品", exact, guard),
        (ReadDecision{{}, std::nullopt, {0}}));
}

// Another publication of the title that holds no work yet may own the card as well.
// Only submissions and cards that pair one to one in the same order, each strictly
// apart, tell whose is whose.
TEST(ReadBackGuard, AnotherPublicationOfTheTitleThatHoldsNoWorkYet) {
    const TimePoint ours = beijing(10, 1, 10);
    const TimePoint now = beijing(10, 5);
    const OtherPublication earlier{"exec-a", "本周新品", beijing(10, 0, 10), false};
    const GuardCard card_a = card("2024年03月08日 10:00", "7300001");
    const GuardCard card_b = card("2024年03月08日 10:01", "7300002");
    const struct {
        std::string name;
        std::vector<GuardCard> cards;
        std::vector<OtherPublication> others;
        ReadDecision expected;
    } cases[] = {
        {"only the other one's card is listed",
         {card_a},
         {earlier},
         nothing({"skipped:shared_with(exec-a)"})},
        {"only this one's card is listed",
         {card_b},
         {earlier},
         nothing({"skipped:shared_with(exec-a)"})},
        {"both, a minute apart", {card_b, card_a}, {earlier}, taken(0)},
        {"both in the same minute",
         {card("2024年03月08日 10:01", "7300001"), card_b},
         {earlier},
         nothing({"skipped:shared_with(exec-a)"})},
        {"submitted in the same second",
         {card_b, card_a},
         {{"exec-a", "本周新品", ours, false}},
         nothing({"skipped:shared_with(exec-a)"})},
        {"its moment unknown",
         {card_b, card_a},
         {{"exec-a", "本周新品", std::nullopt, false}},
         nothing({"skipped:shared_with(exec-a)"})},
        {"the other one holds its work already",
         {card_b},
         {{"exec-a", "本周新品", earlier.submitted_at, true}},
         taken(0)},
        {"submitted after this card was listed",
         {card_a},
         {{"exec-c", "本周新品", beijing(10, 4), false}},
         taken(0)},
        {"another title",
         {card_b},
         {{"exec-a", "冷萃上新", earlier.submitted_at, false}},
         taken(0)},
        {"a third card nobody can own",
         {card_b, card_a, card("2024年03月08日 10:02", "7300003")},
         {earlier},
         nothing({"skipped:shared_with(exec-a)"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decide_read(c.cards, "本周新品", exact, guard_at(ours, now, c.others)),
                  c.expected);
    }

    // The later publication reads the same list: the other card is its own.
    const ReadBackGuard later =
        guard_at(earlier.submitted_at.value(), now, {{"exec-b", "本周新品", ours, false}});
    EXPECT_EQ(decide_read({card_b, card_a}, "本周新品", exact, later), taken(1));
    // A pairing that would give this publication a card of another image count gives
    // it nothing.
    GuardCard not_ours = card_b;
    not_ours.could_be_ours = false;
    EXPECT_EQ(decide_read({not_ours, card_a}, "本周新品", exact, guard_at(ours, now, {earlier})),
              nothing({"skipped:shared_with(exec-a)"}));
}

TEST(ReadBackGuard, OnlyWhatLeavesAWorkUndecidedIsForTheOwner) {
    EXPECT_EQ(owner_review_notes(
                  {"expect:video_count=1", "skipped:before_submit(2024年03月01日 10:00)",
                   "skipped:held_by_receipt(7100000)", "skipped:shared_with(exec-a)",
                   "skipped:no_time(exec-b)", "skipped:unreadable_time(3个月前)",
                   "skipped:clock_behind(2024年03月08日 10:06)", "skipped:several_cards(2)",
                   "skipped:no_work_id(本周新品)", "skipped:maybe_before_submit(2小时前)",
                   "work_id:missing", "reads:8", "not_found"}),
              (std::vector<std::string>{"skipped:shared_with(exec-a)", "skipped:no_time(exec-b)",
                                        "skipped:unreadable_time(3个月前)",
                                        "skipped:clock_behind(2024年03月08日 10:06)",
                                        "skipped:several_cards(2)", "skipped:no_work_id(本周新品)",
                                        "skipped:maybe_before_submit(2小时前)"}));
}
