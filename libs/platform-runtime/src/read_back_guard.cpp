#include "veltrim/platform-runtime/read_back_guard.hpp"

#include <algorithm>
#include <array>

#include "veltrim/platform-runtime/card_titles.hpp"

namespace veltrim::platform_runtime {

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
            ranges_.push_back(card.listed_at ? listed_time(*card.listed_at, now_) : std::nullopt);
        }
    }

    ReadDecision decide() {
        // The sites cannot list a work later than now: a card that could be this
        // publication's and shows a time ahead means the machine's clock is behind, and
        // its comparison with the submission would be off. A card that cannot be this
        // one's (another title, a work scheduled by someone else) says nothing of it.
        for (std::size_t i = 0; i < cards_.size(); ++i) {
            if (ahead(i) && cards_[i].could_be_ours && matches_(cards_[i].title, title_) &&
                !held(cards_[i])) {
                return {{"skipped:clock_behind(" + *cards_[i].listed_at + ")"}, std::nullopt, {}};
            }
        }

        for (std::size_t i = 0; i < cards_.size(); ++i) {
            const GuardCard& card = cards_[i];
            if (!matches_(card.title, title_)) continue;
            if (held(card)) {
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
            } else if (!ranges_[i]) {
                all_placed_ = false;
                note("skipped:unreadable_time(" + *card.listed_at + ")");
                continue;
            } else if (before_submit(i)) {
                note("skipped:before_submit(" + *card.listed_at + ")");
                continue;
            } else if (after_submit(i)) {
                note("skipped:after_submit(" + *card.listed_at + ")");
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
        if (const auto ours = pair(paired_cards)) {
            // A card stands for another publication's work only once its id shows that
            // no receipt holds it: one that does would push every later card onto the
            // next publication.
            for (const std::size_t i : paired_cards) {
                if (i == *ours || cards_[i].id_state != WorkIdState::Unlearnable) continue;
                note("skipped:no_work_id(" + card_name(cards_[i]) + ")");
                return std::move(decision_);
            }
            if (learn_ids(paired_cards)) return std::move(decision_);
            return settle(*ours);
        }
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

    bool held(const GuardCard& card) const {
        return card.id_state == WorkIdState::Known && guard_.claimed(card.work_id);
    }

    // Whether the card's time lies wholly beyond what the machine's clock allows.
    bool ahead(std::size_t i) const {
        return ranges_[i] && ranges_[i]->earliest > now_ + submit_clock_slack;
    }

    // Whether the card was surely listed before the submission, or before what is
    // known to have come before it.
    bool before_submit(std::size_t i) const {
        const auto bound = guard_.submitted_at ? guard_.submitted_at : guard_.submitted_after;
        return ranges_[i] && bound && ranges_[i]->latest + submit_clock_slack < *bound;
    }

    // Whether the card may have been listed before the submission, or as well after
    // it: it cannot be told to be this publication's. Without the moment itself, any
    // card after its bound may be. (A card without a time is weighed by its title
    // alone.)
    bool maybe_before_submit(std::size_t i) const {
        if (!guard_.submitted_at) return ranges_[i] && guard_.submitted_after;
        return ranges_[i] && maybe_before(i, *guard_.submitted_at);
    }

    // Whether the card may have been listed before `submitted_at` less the slack.
    bool maybe_before(std::size_t i, TimePoint submitted_at) const {
        return ranges_[i]->earliest + submit_clock_slack < submitted_at;
    }

    // Whether the card was surely listed later than the sites list the work of the
    // submission: another work, made after it.
    bool after_submit(std::size_t i) const {
        return ranges_[i] && guard_.submitted_at &&
               ranges_[i]->earliest > *guard_.submitted_at + submit_listing_delay;
    }

    // Whether the card may have been listed that late, or as well in time: it cannot
    // be told to be this publication's.
    bool maybe_after_submit(std::size_t i) const {
        return ranges_[i] && guard_.submitted_at && maybe_after(i, *guard_.submitted_at);
    }

    bool maybe_after(std::size_t i, TimePoint submitted_at) const {
        return ranges_[i]->latest > submitted_at + submit_listing_delay;
    }

    // Whether the card could be the other publication's work: listed neither surely
    // before its submission nor surely later than its work would be.
    bool fits(std::size_t i, const OtherPublication& other) const {
        if (!ranges_[i] || !names_publication(matches_, cards_[i].title, other.title)) return false;
        return !other.submitted_at ||
               (ranges_[i]->latest + submit_clock_slack >= *other.submitted_at &&
                ranges_[i]->earliest <= *other.submitted_at + submit_listing_delay);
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
    // and each strictly apart: no two cards whose ranges overlap. `cards` gets the
    // cards that took part.
    std::optional<std::size_t> pair(std::vector<std::size_t>& cards) {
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
        const auto anothers = [&](std::size_t i) {
            return std::ranges::any_of(members, [&](const Member& member) {
                return member.other != nullptr && fits(i, *member.other);
            });
        };
        for (const std::size_t i : relevant_) {
            if ((!before_submit(i) && !after_submit(i)) || anothers(i)) cards.push_back(i);
        }
        // The cards the other publications' titles name and this one's does not ("本周新品"
        // beside "本周新品 第二期") take their places as well.
        for (std::size_t i = 0; i < cards_.size(); ++i) {
            if (!matches_(cards_[i].title, title_) && !held(cards_[i]) && anothers(i))
                cards.push_back(i);
        }
        std::ranges::sort(members, {}, &Member::submitted_at);
        std::ranges::sort(cards, {}, [&](std::size_t i) { return ranges_[i]->earliest; });
        if (cards.size() != members.size()) return std::nullopt;
        // A card ahead of the clock cannot be placed against the submissions.
        for (const std::size_t i : cards) {
            if (ahead(i)) {
                note("skipped:clock_behind(" + *cards_[i].listed_at + ")");
                return std::nullopt;
            }
        }
        std::optional<std::size_t> ours;
        for (std::size_t k = 0; k < cards.size(); ++k) {
            if (k > 0 && (members[k - 1].submitted_at == members[k].submitted_at ||
                          ranges_[cards[k - 1]]->latest >= ranges_[cards[k]]->earliest)) {
                return std::nullopt;
            }
            const std::size_t i = cards[k];
            if (members[k].other == nullptr) {
                if (maybe_before_submit(i) || maybe_after_submit(i) || !cards_[i].could_be_ours ||
                    !matches_(cards_[i].title, title_))
                    return std::nullopt;
                ours = i;
            } else if (!fits(i, *members[k].other) || maybe_before(i, members[k].submitted_at) ||
                       maybe_after(i, members[k].submitted_at)) {
                // A card that may be older or newer than the other publication's work may
                // be one made outside the program, and that publication's own card this
                // one's.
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
        if (maybe_before_submit(i)) {
            note("skipped:maybe_before_submit(" + *card.listed_at + ")");
            return std::move(decision_);
        }
        if (maybe_after_submit(i)) {
            note("skipped:maybe_after_submit(" + *card.listed_at + ")");
            return std::move(decision_);
        }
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
    std::vector<std::optional<ListedRange>> ranges_;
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
    constexpr std::array<std::string_view, 8> undecided = {
        "skipped:clock_behind(",        "skipped:unreadable_time(",    "skipped:no_time(",
        "skipped:shared_with(",         "skipped:several_cards(",      "skipped:no_work_id(",
        "skipped:maybe_before_submit(", "skipped:maybe_after_submit(",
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
