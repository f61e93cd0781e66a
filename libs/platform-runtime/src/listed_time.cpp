#include "veltrim/platform-runtime/listed_time.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "veltrim/support/white_space.hpp"

namespace veltrim::platform_runtime {

namespace {

using namespace std::chrono;

// The lists show Beijing time.
constexpr hours beijing_offset{8};

// Full-width digits and colon as their plain forms, white space as single blanks with
// none at either end: the shape the page script hands a time on in, whatever the
// page showed.
std::string plain_form(std::string_view text) {
    const std::string collapsed = support::collapse_white_space(text);
    std::string plain;
    for (std::size_t i = 0; i < collapsed.size(); ++i) {
        // U+FF10 to U+FF19 and U+FF1A are EF BC 90 to EF BC 9A.
        if (i + 2 < collapsed.size() && static_cast<unsigned char>(collapsed[i]) == 0xEF &&
            static_cast<unsigned char>(collapsed[i + 1]) == 0xBC) {
            const auto last = static_cast<unsigned char>(collapsed[i + 2]);
            if (last >= 0x90 && last <= 0x9A) {
                plain += last == 0x9A ? ':' : static_cast<char>('0' + (last - 0x90));
                i += 2;
                continue;
            }
        }
        plain += collapsed[i];
    }
    return plain;
}

// Reads a listed time left to right; every step either moves on or fails.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool done() const { return text_.empty(); }

    bool take(std::string_view expected) {
        if (!text_.starts_with(expected)) return false;
        text_.remove_prefix(expected.size());
        return true;
    }

    // The sites write "3月5日 18:30" as well as "3 月 5 日18:30".
    void blank() { take(" "); }

    // A number of `min` to `max` digits.
    std::optional<int> number(std::size_t min, std::size_t max) {
        std::size_t length = 0;
        int value = 0;
        while (length < text_.size() && length < max && is_digit(text_[length])) {
            value = value * 10 + (text_[length] - '0');
            ++length;
        }
        if (length < min) return std::nullopt;
        // More digits than a number of this kind has: no time of ours.
        if (length < text_.size() && is_digit(text_[length])) return std::nullopt;
        text_.remove_prefix(length);
        return value;
    }

  private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    std::string_view text_;
};

struct TimeOfDay {
    seconds since_midnight;
    bool to_the_second;
};

// "H:MM" or "H:MM:SS", to the end of the text.
std::optional<TimeOfDay> time_of_day(Reader reader) {
    const auto hour = reader.number(1, 2);
    if (!hour || !reader.take(":")) return std::nullopt;
    const auto minute = reader.number(2, 2);
    if (!minute) return std::nullopt;
    std::optional<int> second;
    if (reader.take(":")) {
        second = reader.number(2, 2);
        if (!second) return std::nullopt;
    }
    if (!reader.done() || *hour > 23 || *minute > 59 || second.value_or(0) > 59)
        return std::nullopt;
    return TimeOfDay{hours(*hour) + minutes(*minute) + seconds(second.value_or(0)),
                     second.has_value()};
}

ListedRange whole_day(sys_days day) {
    const sys_seconds start = sys_seconds(day) - beijing_offset;
    return {start, start + days(1) - seconds(1)};
}

ListedRange at_time(sys_days day, const TimeOfDay& time) {
    const sys_seconds at = sys_seconds(day) + time.since_midnight - beijing_offset;
    return {at, time.to_the_second ? at : at + seconds(59)};
}

// How a time of day may follow a date: after 日 or 天 directly or after a blank, after
// a number only after a blank.
enum class TimeGap { Optional, Blank };

// What follows a date: nothing (the whole day) or its time of day.
std::optional<ListedRange> on_day(sys_days day, Reader rest, TimeGap gap) {
    if (rest.done()) return whole_day(day);
    if (gap == TimeGap::Blank) {
        if (!rest.take(" ")) return std::nullopt;
    } else {
        rest.blank();
    }
    const auto time = time_of_day(rest);
    if (!time) return std::nullopt;
    return at_time(day, *time);
}

// What the reading of one text knows of the moment it is read at.
struct ReadAt {
    sys_seconds now;
    sys_days today;  // in Beijing
};

// How far a range lies from an instant: nothing when it holds it.
seconds distance(const ListedRange& range, sys_seconds at) {
    if (range.earliest > at) return range.earliest - at;
    if (range.latest < at) return at - range.latest;
    return seconds(0);
}

// A date without a year is the one nearest the clock, of the year before, this year and
// the year after, that begins at most year_less_lead after it. Nearest, not the latest
// one already begun: the machine's clock may be behind the site's, and a card just
// ahead of it must read as ahead, where the clock check sees it, never as a year old.
// Yet no further ahead than a clock is ever behind: a site shows this year's dates
// without the year, so "1月5日" seen in December is last January's, not next.
std::optional<ListedRange> without_year(int month, int day, const Reader& rest, TimeGap gap,
                                        const ReadAt& at) {
    const year this_year = year_month_day(at.today).year();
    std::optional<ListedRange> nearest;
    // The earlier year first: a tie goes to the date passed.
    for (const int offset : {-1, 0, 1}) {
        const year_month_day date{this_year + years(offset),
                                  std::chrono::month(static_cast<unsigned>(month)),
                                  std::chrono::day(static_cast<unsigned>(day))};
        // 29 February exists in some of the three years only, or in none.
        if (!date.ok()) continue;
        const auto range = on_day(sys_days(date), rest, gap);
        if (!range) return std::nullopt;
        if (range->earliest > at.now + year_less_lead) continue;
        if (!nearest || distance(*range, at.now) < distance(*nearest, at.now)) nearest = range;
    }
    return nearest;
}

std::optional<ListedRange> dated(int listed_year, int month, int day, const Reader& rest,
                                 TimeGap gap) {
    const year_month_day date{year(listed_year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok()) return std::nullopt;
    return on_day(sys_days(date), rest, gap);
}

// "N分钟前", "N小时前", "N天前", "N周前" and "N秒前", counted back from now.
std::optional<ListedRange> relative_time(Reader reader, const ReadAt& at) {
    const auto count = reader.number(1, 6);
    if (!count) return std::nullopt;
    reader.blank();
    if (Reader rest = reader; rest.take("秒前") && rest.done()) {
        return ListedRange{at.now - std::max(seconds(59), seconds(*count)), at.now};
    }
    struct Unit {
        std::string_view word;
        seconds length;
    };
    const std::array<Unit, 4> units = {
        {{"分钟前", minutes(1)}, {"小时前", hours(1)}, {"天前", days(1)}, {"周前", weeks(1)}}};
    for (const Unit& unit : units) {
        Reader rest = reader;
        if (!rest.take(unit.word) || !rest.done()) continue;
        return ListedRange{at.now - (*count + 1) * unit.length + seconds(1),
                           at.now - *count * unit.length};
    }
    return std::nullopt;
}

// "今天", "昨天" and "前天", with their time or without.
std::optional<ListedRange> day_word_time(std::string_view text, const ReadAt& at) {
    constexpr std::array<std::string_view, 3> words = {"今天", "昨天", "前天"};
    for (std::size_t back = 0; back < words.size(); ++back) {
        Reader reader(text);
        if (reader.take(words[back]))
            return on_day(at.today - days(back), reader, TimeGap::Optional);
    }
    return std::nullopt;
}

// "2024年3月5日 18:30", or "3月5日 18:30" without the year.
std::optional<ListedRange> chinese_date(Reader reader, const ReadAt& at) {
    std::optional<int> listed_year;
    if (Reader with_year = reader; const auto digits = with_year.number(4, 4)) {
        with_year.blank();
        if (!with_year.take("年")) return std::nullopt;
        with_year.blank();
        listed_year = digits;
        reader = with_year;
    }
    const auto month = reader.number(1, 2);
    reader.blank();
    if (!month || !reader.take("月")) return std::nullopt;
    reader.blank();
    const auto day = reader.number(1, 2);
    reader.blank();
    if (!day || !reader.take("日")) return std::nullopt;
    if (listed_year) return dated(*listed_year, *month, *day, reader, TimeGap::Optional);
    return without_year(*month, *day, reader, TimeGap::Optional, at);
}

// "2024-03-05 18:30", "2024/3/5" or "2024.3.5 18:30:05": one separator throughout.
std::optional<ListedRange> numeric_date(Reader reader) {
    const auto listed_year = reader.number(4, 4);
    if (!listed_year) return std::nullopt;
    for (const std::string_view separator : {"-", "/", "."}) {
        Reader rest = reader;
        if (!rest.take(separator)) continue;
        const auto month = rest.number(1, 2);
        if (!month || !rest.take(separator)) return std::nullopt;
        const auto day = rest.number(1, 2);
        if (!day) return std::nullopt;
        return dated(*listed_year, *month, *day, rest, TimeGap::Blank);
    }
    return std::nullopt;
}

// "12-13 10:00": a date without a year, shown with its time only.
std::optional<ListedRange> month_day_time(Reader reader, const ReadAt& at) {
    const auto month = reader.number(1, 2);
    if (!month || !reader.take("-")) return std::nullopt;
    const auto day = reader.number(1, 2);
    if (!day || reader.done()) return std::nullopt;
    return without_year(*month, *day, reader, TimeGap::Blank, at);
}

}  // namespace

std::optional<ListedRange> listed_time(std::string_view text, system_clock::time_point now) {
    const std::string plain = plain_form(text);
    const sys_seconds at_second = floor<seconds>(now);
    const ReadAt at{at_second, floor<days>(at_second + beijing_offset)};
    if (plain == "刚刚") return ListedRange{at.now - seconds(59), at.now};
    if (auto found = relative_time(Reader(plain), at)) return found;
    if (auto found = day_word_time(plain, at)) return found;
    if (auto found = chinese_date(Reader(plain), at)) return found;
    if (auto found = numeric_date(Reader(plain))) return found;
    if (auto found = month_day_time(Reader(plain), at)) return found;
    if (const auto time = time_of_day(Reader(plain))) return at_time(at.today, *time);
    return std::nullopt;
}

std::string_view listed_time_script() {
    // Everything a site may show as a time, read or not: a time the program cannot
    // read must keep its card from being taken, never pass for a card without one,
    // and a time of day must never be handed on without the date it was shown with.
    // White space is the program's set (support's), written into the script, and not
    // \s, so that the script finds a time where the program reads one and nowhere else.
    static const std::string source = R"JS(
  function listedTime(text) {
    var blanks = /)JS" + support::white_space_script_class() +
                                      R"JS(+/g;
    var d = "[0-9\uFF10-\uFF19]";
    var time = d + "{1,2}[:\uFF1A]" + d + "{1,2}(?:[:\uFF1A]" + d + "{1,2})?";
    var word = "(?:上午|下午|中午|晚上|凌晨|早上|周[一二三四五六日天]|星期[一二三四五六日天])";
    var date = "(?:" + d + "{4} ?年 ?)?" + d + "{1,2} ?月 ?" + d + "{1,2} ?[日号]" +
      "|" + d + "{4}-" + d + "{1,2}-" + d + "{1,2}" +
      "|" + d + "{4}/" + d + "{1,2}/" + d + "{1,2}" +
      "|" + d + "{4}\\." + d + "{1,2}\\." + d + "{1,2}" +
      "|大前天|大后天|今天|昨天|前天|明天|后天";
    var shaped = new RegExp(
      "(?:" + date + ")(?: ?" + word + ")*(?: ?" + time + ")?" +
      "|" + d + "{1,2}[-/.]" + d + "{1,2}(?: ?" + word + ")* ?" + time +
      "|(?:" + word + " ?)+" + time +
      "|" + d + "+ ?(?:秒|分钟|小时|天|周|个月|月|年)前|刚刚" +
      "|" + time);
    var s = String(text || "").replace(blanks, " ").replace(/^ | $/g, "");
    var found = shaped.exec(s);
    if (!found) return null;
    var digit = /[0-9\uFF10-\uFF19]/;
    var start = found.index;
    var end = start + found[0].length;
    if (new RegExp("^(?:" + time + ")$").test(found[0]) && s.charAt(start - 1) === " " &&
        /[0-9\uFF10-\uFF19年月日号]/.test(s.charAt(start - 2))) {
      // A time of day after a date form of no known shape ("13日 10:00") goes with it.
      start -= 1;
    } else if (new RegExp("^(?:" + word + " ?)*" + time + "$").test(found[0])) {
      // So does the date a time of day is shown before ("10:00 · 3月5日"): alone, the
      // time would read as today's.
      var after = new RegExp("^(?: ?· ?| )(?:(?:" + date + ")(?: ?" + word + ")*(?: ?" + time +
        ")?|" + d + "{1,2} ?[日号])").exec(s.slice(end));
      if (after) end += after[0].length;
    }
    // So do the digits and the joined numbers on either side ("12025-12-13", "10:005").
    while (digit.test(s.charAt(start - 1)) ||
           (/[:\uFF1A\-\/.年月日号]/.test(s.charAt(start - 1)) && digit.test(s.charAt(start - 2)))) {
      start -= 1;
    }
    while (digit.test(s.charAt(end)) ||
           (/[:\uFF1A\-\/.]/.test(s.charAt(end)) && digit.test(s.charAt(end + 1)))) {
      end += 1;
    }
    return s.slice(start, end);
  }
)JS";
    return source;
}

}  // namespace veltrim::platform_runtime
