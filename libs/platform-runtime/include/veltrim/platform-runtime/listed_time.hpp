#pragma once

// The times the creator sites list beside a work, read one way by the program and by
// the page scripts that find them. A listed time is seldom one instant: "2小时前"
// covers an hour, a date without a time a whole day. It is read as the range of
// instants it can stand for, so that a read-back never decides on a guess.

#include <chrono>
#include <optional>
#include <string_view>

namespace veltrim::platform_runtime {

// How far a listed time may stray from the machine's clock and still be trusted: the
// lists show the minute only, and the two clocks need not agree to the second.
inline constexpr std::chrono::minutes submit_clock_slack{2};

// How far ahead of the machine's clock a date shown without its year may lie and still
// be read as ahead: a clock behind the site's by minutes or by a zone set wrong. A date
// further ahead is the year before's, as the sites mean it: they leave the year out
// for this year's dates only.
inline constexpr std::chrono::days year_less_lead{1};

// The instants a listed time can stand for, both ends included.
struct ListedRange {
    std::chrono::sys_seconds earliest;
    std::chrono::sys_seconds latest;

    bool operator==(const ListedRange&) const = default;
};

// What a listed time stands for, read as Beijing time (UTC+8) at the moment `now`.
// Full-width digits and colon read as their plain forms; every run of white space as
// one blank, none at either end. N, H, M and D have one or two digits (N up to six),
// a year four, minutes and seconds two; a blank may stand where "_" is written.
//
// - A minute: "YYYY_年_M_月_D_日_H:MM", "YYYY-M-D H:MM" (also with "/" or "."),
//   "今天_H:MM", "昨天_H:MM", "前天_H:MM", and "H:MM" alone, today. With seconds
//   (":SS") the range is that second.
// - A whole day: "YYYY_年_M_月_D_日", "YYYY-M-D" (also "/" or "."), "今天", "昨天", "前天".
// - Without a year, "M_月_D_日" with or without a time and "M-D H:MM": of that date in
//   the year before, the year and the year after `now` (in Beijing), the one whose
//   range lies nearest `now` among those that begin at most year_less_lead after it,
//   so that "12月31日 23:58" read on 2 January is last December's, a date a few
//   minutes ahead of the clock is this year's, ahead of it, and "1月5日" read in
//   December is last January's. On a tie, the earlier one. "2月29日" is the 29
//   February of whichever of the three years has one within that lead (never more
//   than one does), and nothing where none has.
// - "N_分钟前", "N_小时前", "N_天前", "N_周前": after N+1 and up to N units before `now`.
// - "刚刚" and "N_秒前": the last minute (the last N seconds when N is more).
//
// Nothing for any other text, "N个月前" and "N年前" included: a month or a year has no
// fixed length, and the sites do not say how they count them.
std::optional<ListedRange> listed_time(std::string_view text,
                                       std::chrono::system_clock::time_point now);

// A JavaScript function declaration, `function listedTime(text)`, for the list
// scripts: with white space collapsed (the white space listed_time knows, no other),
// the first stretch of `text` shaped like a listed time, whether listed_time reads it
// or not ("3个月前", "明天 10:00", "12/13 10:00"), or null when there is none. The
// stretch is handed on whole, a time of day never without the date it was shown with:
// glued to a date form listed_time does not know ("13日 10:00"), or shown before its
// date, after a blank or a "·" ("10:00 · 3月5日"), which listed_time does not read.
std::string_view listed_time_script();

}  // namespace veltrim::platform_runtime
