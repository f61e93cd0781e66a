#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "veltrim/platform-runtime/read_back_guard.hpp"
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

// Every form the sites show, as Beijing time at the moment of the read (10:05:30 on
// 2024-03-08 in Beijing, 02:05:30 UTC).
TEST(ListedTime, ReadsEveryFormTheSitesShowAsBeijingTime) {
    const TimePoint now = beijing(10, 5, 30);
    const struct {
        std::string text;
        std::optional<TimePoint> expected;
    } cases[] = {
        {"2024年03月08日 10:00", beijing(10, 0)},
        {"2024年3月8日 9:05", beijing(9, 5)},
        {"2024年3月8日 09:05", beijing(9, 5)},
        {"2024年03月08日 07:59", beijing(7, 59)},
        {"2024年 3 月 8 日10:00", beijing(10, 0)},
        {"2024年02月29日 23:59", sys_days{2024y / 2 / 29} + 15h + 59min},
        {"3月8日 10:00", beijing(10, 0)},
        {"03月07日 23:30", beijing(0, 0) - 30min},
        {"今天 10:05", beijing(10, 5)},
        {"今天 8:00", beijing(8, 0)},
        {"昨天 18:30", beijing(18, 30) - 24h},
        {"前天 00:00", beijing(0, 0) - 48h},
        {"昨天18:30", beijing(18, 30) - 24h},
        {"5分钟前", beijing(10, 0, 30)},
        {"0分钟前", now},
        {"5 分钟前", beijing(10, 0, 30)},
        {"2小时前", beijing(8, 5, 30)},
        {"刚刚", now},
        // Shown, but not a time this program reads.
        {"2023年02月29日 10:00", std::nullopt},
        {"2024年13月01日 10:00", std::nullopt},
        {"2024年03月08日 24:00", std::nullopt},
        {"2024年03月08日 10:60", std::nullopt},
        {"2024年03月08日", std::nullopt},
        {"24年03月08日 10:00", std::nullopt},
        {"2024-03-08 10:00", std::nullopt},
        {"3天前", std::nullopt},
        {"昨天", std::nullopt},
        {"明天 10:00", std::nullopt},
        {"10:00", std::nullopt},
        {"１０分钟前", std::nullopt},
        {"5分钟前 ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(listed_time(c.text, now), c.expected) << c.text;

    // The Beijing date, not the UTC one, decides what "今天" and "this year" are.
    const TimePoint new_year_in_beijing =
        sys_days{2023y / 12 / 31} + 16h + 30min;  // 00:30 on 1 January
    EXPECT_EQ(listed_time("今天 00:10", new_year_in_beijing),
              sys_days{2023y / 12 / 31} + 16h + 10min);
    EXPECT_EQ(listed_time("昨天 23:50", new_year_in_beijing),
              sys_days{2023y / 12 / 31} + 15h + 50min);
    EXPECT_EQ(listed_time("1月1日 00:10", new_year_in_beijing),
              sys_days{2023y / 12 / 31} + 16h + 10min);
}

// The works-list scripts find whatever a card shows as its time, read or not: a time
// the program cannot read must never pass for a card without one.
TEST(ListedTime, TheScriptFindsEveryTimeShapedText) {
    const std::vector<std::string> texts = {
        "发布于 2024年03月05日 18:30 · 播放 12",
        "发布于\n  3月5日  8:30",
        "昨天 18:30",
        "今天18:30",
        "5分钟前 · 播放 3",
        "刚刚",
        "2小时前",
        "3天前",
        "2024-03-05 18:30",
        "发布于 昨天",
        "１８:３０",
        "播放 12 · 点赞 3",
        "",
    };
    std::vector<veltrim::testing::PageCase> cases;
    for (const auto& text : texts) {
        cases.push_back({"", "",
                         "(function () {" + std::string(listed_time_script()) +
                             "return listedTime(" + json(text).dump() + ");})()"});
    }
    const auto results = veltrim::testing::run_page_cases(cases);
    json values = json::array();
    for (const auto& result : results) values.push_back(result["value"]);
    EXPECT_EQ(values, json::parse(R"([
        "2024年03月05日 18:30", "3月5日 8:30", "昨天 18:30", "今天18:30", "5分钟前", "刚刚", "2小时前",
        "3天前", "2024-03-05 18:30", "昨天", "１８:３０", null, null
    ])"));
}

// The lists show minutes only: a card counts as earlier than the submission only when
// it lies more than two minutes before it, in whatever form its time is shown.
TEST(ReadBackGuard, TheTwoMinuteBoundaryInEveryForm) {
    const TimePoint submitted = beijing(10, 0, 30);
    const struct {
        TimePoint now;
        std::string passed_by;  // lies 10:58 or earlier
        std::string taken;      // lies 10:59
    } cases[] = {
        {beijing(10, 5), "2024年03月08日 09:58", "2024年03月08日 09:59"},
        {beijing(10, 5), "2024年3月8日 9:58", "2024年3月8日 9:59"},
        {beijing(10, 5), "3月8日 09:58", "3月8日 9:59"},
        {beijing(10, 5), "今天 9:58", "今天 09:59"},
        {beijing(10, 5), "7分钟前", "6分钟前"},
        {beijing(11, 58), "2小时前", "1小时前"},
        {beijing(0, 10) + 24h, "昨天 9:58", "昨天 09:59"},
        {beijing(0, 10) + 48h, "前天 9:58", "前天 09:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.taken);
        const ReadBackGuard guard = guard_at(submitted, c.now);
        EXPECT_EQ(decide_read({card(c.passed_by)}, "本周新品", exact, guard),
                  nothing({"skipped:before_submit(" + c.passed_by + ")"}));
        EXPECT_EQ(
            decide_read({card(c.passed_by, "7100001"), card(c.taken)}, "本周新品", exact, guard),
            taken(1, {"skipped:before_submit(" + c.passed_by + ")"}));
    }
    EXPECT_EQ(decide_read({card("刚刚")}, "本周新品", exact, guard_at(submitted, beijing(10, 1))),
              taken(0));
}

// A time the machine's clock has not reached yet means the clock is behind: no card
// of the read is taken, whatever its title. A clock ahead only makes the new work
// look older than its submission.
TEST(ReadBackGuard, AMachineClockOffByFiveMinutes) {
    // The real time is 10:06; last week's habit left a same-title work at 10:00.
    const GuardCard six_minutes_old = card("2024年03月08日 10:00", "7200000");
    const GuardCard new_work = card("2024年03月08日 10:06");
    const GuardCard other_title = card("2024年03月08日 10:06", "7300002", "冷萃上新");

    // Five minutes slow: the submission was recorded at 10:01 for 10:06.
    const ReadBackGuard slow = guard_at(beijing(10, 1), beijing(10, 1, 30));
    EXPECT_EQ(decide_read({new_work, six_minutes_old}, "本周新品", exact, slow),
              nothing({"skipped:clock_behind(2024年03月08日 10:06)"}));
    EXPECT_EQ(decide_read({other_title, six_minutes_old}, "本周新品", exact, slow),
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

TEST(ReadBackGuard, ACardWithoutAReadableTimeIsTakenOnlyWhereNoOtherPublicationHadItsTitle) {
    const TimePoint submitted = beijing(10, 0, 30);
    const TimePoint now = beijing(10, 3);
    const GuardCard older = card("2024年03月01日 10:00", "7100001");
    const OtherPublication last_week{"exec-last-week", "本周新品", beijing(10, 0) - 7 * 24h, true};

    // Unreadable: never taken, whoever else had the title.
    EXPECT_EQ(
        decide_read({card("3天前"), older}, "本周新品", exact, guard_at(submitted, now)),
        nothing({"skipped:unreadable_time(3天前)", "skipped:before_submit(2024年03月01日 10:00)"}));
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
                   "skipped:no_time(exec-b)", "skipped:unreadable_time(3天前)",
                   "skipped:clock_behind(2024年03月08日 10:06)", "skipped:several_cards(2)",
                   "skipped:no_work_id(本周新品)", "work_id:missing", "reads:8", "not_found"}),
              (std::vector<std::string>{
                  "skipped:shared_with(exec-a)", "skipped:no_time(exec-b)",
                  "skipped:unreadable_time(3天前)", "skipped:clock_behind(2024年03月08日 10:06)",
                  "skipped:several_cards(2)", "skipped:no_work_id(本周新品)"}));
}
