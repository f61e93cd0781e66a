#include "veltrim/platform-runtime/read_back_guard.hpp"

#include <algorithm>
#include <array>

#include "veltrim/platform-runtime/card_titles.hpp"

namespace veltrim::platform_runtime {

namespace {

using namespace std::chrono;

// The lists show Beijing time.
constexpr hours beijing_offset{8};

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
    void skip_blanks() {
        while (take(" ")) {
        }
    }

    // A number of `min` to `max` ASCII digits.
    std::optional<int> number(std::size_t min, std::size_t max) {
        std::size_t length = 0;
        int value = 0;
        while (length < text_.size() && length < max && text_[length] >= '0' &&
               text_[length] <= '9') {
            value = value * 10 + (text_[length] - '0');
            ++length;
        }
        if (length < min) return std::nullopt;
        // More digits than a number of this kind has: no time of ours.
        if (length < text_.size() && text_[length] >= '0' && text_[length] <= '9')
            return std::nullopt;
        text_.remove_prefix(length);
        return value;
    }

  private:
    std::string_view text_;
};

// "H:MM" to the end of the text, as the time of day it names.
std::optional<minutes> time_of_day(Reader& reader) {
    reader.skip_blanks();
    const auto hour = reader.number(1, 2);
    if (!hour || !reader.take(":")) return std::nullopt;
    const auto minute = reader.number(1, 2);
    if (!minute || !reader.done() || *hour > 23 || *minute > 59) return std::nullopt;
    return hours(*hour) + minutes(*minute);
}

std::optional<sys_seconds> at_beijing(const year_month_day& date, minutes time) {
    if (!date.ok()) return std::nullopt;
    return sys_seconds(sys_days(date)) + time - beijing_offset;
}

// "N分钟前" and "N小时前", counted back from now.
std::optional<sys_seconds> relative_time(std::string_view text, sys_seconds now) {
    Reader reader(text);
    const auto count = reader.number(1, 6);
    if (!count) return std::nullopt;
    reader.skip_blanks();
    if (reader.take("分钟前") && reader.done()) return now - minutes(*count);
    if (reader.take("小时前") && reader.done()) return now - hours(*count);
    return std::nullopt;
}

// "今天 18:30", "昨天 18:30" and "前天 18:30".
std::optional<sys_seconds> day_word_time(std::string_view text, sys_days today) {
    constexpr std::array<std::string_view, 3> words = {"今天", "昨天", "前天"};
    for (std::size_t back = 0; back < words.size(); ++back) {
        Reader reader(text);
        if (!reader.take(words[back])) continue;
        const auto time = time_of_day(reader);
        if (!time) return std::nullopt;
        return at_beijing(year_month_day(today - days(back)), *time);
    }
    return std::nullopt;
}

// "2024年3月5日 18:30", or "3月5日 18:30" in this year.
std::optional<sys_seconds> date_time(std::string_view text, sys_days today) {
    Reader reader(text);
    year year_of_date = year_month_day(today).year();
    {
        Reader with_year = reader;
        if (const auto listed_year = with_year.number(4, 4)) {
            with_year.skip_blanks();
            if (!with_year.take("年")) return std::nullopt;
            with_year.skip_blanks();
            year_of_date = year(*listed_year);
            reader = with_year;
        }
    }
    const auto month = reader.number(1, 2);
    reader.skip_blanks();
    if (!month || !reader.take("月")) return std::nullopt;
    reader.skip_blanks();
    const auto day_of_month = reader.number(1, 2);
    reader.skip_blanks();
    if (!day_of_month || !reader.take("日")) return std::nullopt;
    const auto time = time_of_day(reader);
    if (!time) return std::nullopt;
    return at_beijing(
        year_of_date / static_cast<unsigned>(*month) / static_cast<unsigned>(*day_of_month), *time);
}

}  // namespace

std::optional<sys_seconds> listed_time(std::string_view text, TimePoint now) {
    const sys_seconds at = floor<seconds>(now);
    const sys_days today = floor<days>(at + beijing_offset);
    if (text == "刚刚") return at;
    if (auto found = relative_time(text, at)) return found;
    if (auto found = day_word_time(text, today)) return found;
    return date_time(text, today);
}

std::string_view listed_time_script() {
    // Everything a site may show as a time, read or not: a time the program cannot
    // read must keep its card from being taken, never pass for a card without one.
    static constexpr std::string_view source = R"JS(
  function listedTime(text) {
    var d = "[0-9\uFF10-\uFF19]";
    var shaped = new RegExp(
      "(?:" + d + "+ ?年 ?)?" + d + "+ ?月 ?" + d + "+ ?日(?: ?" + d + "+ ?[:：] ?" + d + "+)?" +
      "|(?:今天|昨天|前天)(?: ?" + d + "+ ?[:：] ?" + d + "+)?" +
      "|" + d + "+ ?(?:秒|分钟|小时|天|周|个月|月|年)前|刚刚" +
      "|" + d + "{4}[-/.]" + d + "{1,2}[-/.]" + d + "{1,2}(?: ?" + d + "{1,2}[:：]" + d + "{1,2}(?:[:：]" + d + "{1,2})?)?" +
      "|" + d + "{1,2}[:：]" + d + "{2}");
    var found = String(text || "").replace(/\s+/g, " ").match(shaped);
    return found ? found[0].trim() : null;
  }
)JS";
    return source;
}

namespace {

std::string card_name(const GuardCard& card) {
    return card.listed_at ? card.title + " " + *card.listed_at : card.title;
}

class Decider {
  public:
    Decider(const std::vector<GuardCard>& cards, std::string_view title, const TitleRule& matches,
            const ReadBackGuard& guard)
        : cards_(cards), title_(title), matches_(matches), guard_(guard), now_(guard.now()) {
        for (const GuardCard& card : cards_) {
            times_.push_back(card.listed_at ? listed_time(*card.listed_at, now_) : std::nullopt);
        }
    }

    ReadDecision decide() {
        // The sites cannot list a work later than now: the machine's clock is behind,
        // and every comparison with the submission would be off.
        for (std::size_t i = 0; i < cards_.size(); ++i) {
            if (times_[i] && *times_[i] > now_ + submit_clock_slack) {
                return {{"skipped:clock_behind(" + *cards_[i].listed_at + ")"}, std::nullopt, {}};
            }
        }

        for (std::size_t i = 0; i < cards_.size(); ++i) {
            const GuardCard& card = cards_[i];
            if (!matches_(card.title, title_)) continue;
            if (card.id_state == WorkIdState::Known && guard_.claimed(card.work_id)) {
                note("skipped:held_by_receipt(" + card.work_id + ")");
                continue;
            }
            relevant_.push_back(i);
        }

        std::vector<std::size_t> mine;
        for (const std::size_t i : relevant_) {
            const GuardCard& card = cards_[i];
            if (!card.listed_at) {
                // An older work of the title may well show no time either.
                all_placed_ = false;
                if (const auto other = first_other_titled(card.title)) {
                    note("skipped:no_time(" + *other + ")");
                    continue;
                }
            } else if (!times_[i]) {
                all_placed_ = false;
                note("skipped:unreadable_time(" + *card.listed_at + ")");
                continue;
            } else if (before_submit(i)) {
                note("skipped:before_submit(" + *card.listed_at + ")");
                continue;
            }
            if (card.could_be_ours) mine.push_back(i);
        }
        // Nothing listed as published yet: nothing to take, nothing to tell apart.
        if (std::ranges::none_of(mine, [&](std::size_t i) { return cards_[i].finished; })) {
            return std::move(decision_);
        }

        std::vector<const OtherPublication*> contested;
        for (const OtherPublication& other : guard_.others) {
            if (other.holds_work) continue;
            if (std::ranges::any_of(mine, [&](std::size_t i) { return fits(i, other); })) {
                contested.push_back(&other);
            }
        }
        if (contested.empty()) {
            if (mine.size() == 1) return settle(mine.front());
            if (learn_ids(mine)) return std::move(decision_);
            note("skipped:several_cards(" + std::to_string(mine.size()) + ")");
            return std::move(decision_);
        }

        std::vector<std::size_t> paired_cards;
        if (const auto ours = pair(paired_cards)) return settle(*ours);
        if (learn_ids(paired_cards)) return std::move(decision_);
        for (const OtherPublication* other : contested)
            note("skipped:shared_with(" + other->execution_id + ")");
        return std::move(decision_);
    }

  private:
    void note(std::string text) { decision_.evidence.push_back(std::move(text)); }

    // The execution id of another publication whose title names the card.
    std::optional<std::string> first_other_titled(std::string_view card_title) const {
        for (const OtherPublication& other : guard_.others) {
            if (names_publication(matches_, card_title, other.title)) return other.execution_id;
        }
        if (guard_.titled_elsewhere) return guard_.titled_elsewhere(card_title, matches_);
        return std::nullopt;
    }

    bool before_submit(std::size_t i) const {
        return guard_.submitted_at && *times_[i] + submit_clock_slack < *guard_.submitted_at;
    }

    // Whether the card could be the other publication's work.
    bool fits(std::size_t i, const OtherPublication& other) const {
        if (!times_[i] || !names_publication(matches_, cards_[i].title, other.title)) return false;
        return !other.submitted_at || *times_[i] + submit_clock_slack >= *other.submitted_at;
    }

    // Sends the cards of unknown id to be identified; false when there are none.
    bool learn_ids(const std::vector<std::size_t>& cards) {
        for (const std::size_t i : cards) {
            if (cards_[i].id_state == WorkIdState::Unknown) decision_.identify.push_back(i);
        }
        return !decision_.identify.empty();
    }

    // The card of this publication when the publications that hold no work yet and
    // the cards that could be theirs or this one's pair one to one, each in time order
    // and each strictly apart. `cards` gets the cards that took part.
    std::optional<std::size_t> pair(std::vector<std::size_t>& cards) const {
        if (!all_placed_ || !guard_.submitted_at) return std::nullopt;
        struct Member {
            TimePoint submitted_at;
            const OtherPublication* other;  // nothing: this publication
        };
        std::vector<Member> members{{*guard_.submitted_at, nullptr}};
        for (const OtherPublication& other : guard_.others) {
            if (other.holds_work) continue;
            if (std::ranges::none_of(relevant_, [&](std::size_t i) { return fits(i, other); }))
                continue;
            if (!other.submitted_at) return std::nullopt;
            members.push_back({*other.submitted_at, &other});
        }
        for (const std::size_t i : relevant_) {
            const bool anyone =
                !before_submit(i) || std::ranges::any_of(members, [&](const Member& member) {
                    return member.other != nullptr && fits(i, *member.other);
                });
            if (anyone) cards.push_back(i);
        }
        std::ranges::sort(members, {}, &Member::submitted_at);
        std::ranges::sort(cards, {}, [&](std::size_t i) { return *times_[i]; });
        if (cards.size() != members.size()) return std::nullopt;
        std::optional<std::size_t> ours;
        for (std::size_t k = 0; k < cards.size(); ++k) {
            if (k > 0 && (members[k - 1].submitted_at == members[k].submitted_at ||
                          *times_[cards[k - 1]] == *times_[cards[k]])) {
                return std::nullopt;
            }
            const std::size_t i = cards[k];
            if (members[k].other == nullptr) {
                if (before_submit(i) || !cards_[i].could_be_ours) return std::nullopt;
                ours = i;
            } else if (!fits(i, *members[k].other)) {
                return std::nullopt;
            }
        }
        return ours;
    }

    // The one card that can be this publication's: taken once it is published and
    // its id is known.
    ReadDecision settle(std::size_t i) {
        const GuardCard& card = cards_[i];
        if (!card.finished) return std::move(decision_);
        switch (card.id_state) {
            case WorkIdState::Unknown:
                decision_.identify.push_back(i);
                break;
            case WorkIdState::Unlearnable:
                note("skipped:no_work_id(" + card_name(card) + ")");
                break;
            case WorkIdState::Known:
                decision_.taken = i;
                break;
        }
        return std::move(decision_);
    }

    const std::vector<GuardCard>& cards_;
    std::string_view title_;
    const TitleRule& matches_;
    const ReadBackGuard& guard_;
    const TimePoint now_;
    std::vector<std::optional<sys_seconds>> times_;
    std::vector<std::size_t> relevant_;
    bool all_placed_ = true;
    ReadDecision decision_;
};

}  // namespace

ReadDecision decide_read(const std::vector<GuardCard>& cards, std::string_view title,
                         const TitleRule& matches, const ReadBackGuard& guard) {
    return Decider(cards, title, matches, guard).decide();
}

std::vector<std::string> owner_review_notes(const std::vector<std::string>& evidence) {
    constexpr std::array<std::string_view, 6> undecided = {
        "skipped:clock_behind(", "skipped:unreadable_time(", "skipped:no_time(",
        "skipped:shared_with(",  "skipped:several_cards(",   "skipped:no_work_id(",
    };
    std::vector<std::string> notes;
    for (const std::string& item : evidence) {
        if (std::ranges::any_of(
                undecided, [&](std::string_view prefix) { return item.starts_with(prefix); })) {
            notes.push_back(item);
        }
    }
    return notes;
}

}  // namespace veltrim::platform_runtime
