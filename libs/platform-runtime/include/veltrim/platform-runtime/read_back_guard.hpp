#pragma once

// What keeps a read-back from confirming a publication with a work that is not its
// own: a shop reuses its titles ("本周新品" every week, a post approved again after a
// "pending"), so a listed work with the right title may well be an older one or that
// of another publication of the same account. Both platforms' read-backs and the
// resumption decide through the rules here; when in doubt, nothing is taken and the
// work is left to the owner.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "veltrim/platform-runtime/listed_time.hpp"

namespace veltrim::platform_runtime {

using TimePoint = std::chrono::system_clock::time_point;
// The machine's clock, or a stand-in for it.
using Clock = std::function<TimePoint()>;

// How long after the submission was recorded a work's listed time may lie: the sites
// show the moment they took the work, seconds after the click, and the rest is the
// clocks' disagreement (submit_clock_slack) and the minute shown. A card listed later
// is a work made after it.
inline constexpr std::chrono::minutes submit_listing_delay{10};

// Whether a card's title names the wanted work, by the platform's own rule.
using TitleRule = std::function<bool(std::string_view card_title, std::string_view wanted_title)>;

// Another publication of the same account that reached the platform: its work may be
// listed beside this one's.
struct OtherPublication {
    std::string execution_id;
    std::string title;  // the title it published (frozen at its request)
    // When its submission was recorded; unknown for publications of older versions.
    std::optional<TimePoint> submitted_at{};
    // Whether a receipt of it already names its work.
    bool holds_work = false;

    bool operator==(const OtherPublication&) const = default;
};

// Whether a receipt of another publication holds the work id.
using ClaimLookup = std::function<bool(const std::string& work_id)>;

// The newest other publication of the account that reached the platform, holding its
// work or not, whose title names a card of this title by the rule: its execution id,
// or nothing.
using TitleLookup = std::function<std::optional<std::string>(std::string_view card_title,
                                                             const TitleRule& matches)>;

struct ReadBackGuard {
    // When the platform was sent the submission; nothing when it is not known.
    std::optional<TimePoint> submitted_at{};
    // Work ids that receipts of other publications already hold.
    std::set<std::string> claimed_work_ids{};
    // The account's other publications that reached the platform and could own a card
    // of this title (those that hold their work may be left out: the lookups below
    // answer for them).
    std::vector<OtherPublication> others{};
    // Reads the machine's clock when empty.
    Clock clock{};
    // Asked of a listed work id that claimed_work_ids does not name; nothing more is
    // known when empty. A store answers it for the cards a read lists, so that what a
    // read-back reads does not grow with the account's history.
    ClaimLookup claimed_elsewhere{};
    // Asked where no publication of `others` has a card's title; none when empty.
    TitleLookup titled_elsewhere{};
    // Where submitted_at is not known, what the submission is known to have come after
    // (the request of a publication whose submission an earlier version did not record):
    // a card listed wholly before it is not this publication's, and none after it can be
    // told to be.
    std::optional<TimePoint> submitted_after{};

    TimePoint now() const { return clock ? clock() : std::chrono::system_clock::now(); }

    // Whether another publication's receipt holds the work.
    bool claimed(const std::string& work_id) const {
        return claimed_work_ids.contains(work_id) ||
               (claimed_elsewhere && claimed_elsewhere(work_id));
    }
};

// What a read-back knows of a listed card's work id.
enum class WorkIdState { Unknown, Known, Unlearnable };

// One listed card as the guard weighs it.
struct GuardCard {
    std::string title{};
    // The time text the card shows; nothing when it shows none.
    std::optional<std::string> listed_at{};
    // Whether the platform's own signs allow it to be this publication's work (the
    // number of images, say); a card that is not still counts for other publications.
    bool could_be_ours = true;
    // Whether it is listed as published, so that it may be taken now.
    bool finished = true;
    WorkIdState id_state = WorkIdState::Unknown;
    std::string work_id{};  // when Known

    bool operator==(const GuardCard&) const = default;
};

// What one read of a list comes to.
struct ReadDecision {
    // What was passed by and why ("skipped:…"), in list order.
    std::vector<std::string> evidence;
    // The card that is this publication's work.
    std::optional<std::size_t> taken;
    // Cards whose work ids would settle the read: learn them and decide again. Nothing
    // else of the decision counts then.
    std::vector<std::size_t> identify;

    bool operator==(const ReadDecision&) const = default;
};

// Decides one read of a list. A card's time is the range listed_time reads it as:
// - a card that could be this publication's listed more than submit_clock_slack
//   after the machine's clock means the clock is behind: nothing is taken
//   ("skipped:clock_behind(…)"). A card of another title, or one that cannot be this
//   publication's, holds up only a pairing that needs it;
// - a card whose work id another publication's receipt holds is not this one's
//   ("skipped:held_by_receipt(…)"), nor one listed wholly more than submit_clock_slack
//   before the submission ("skipped:before_submit(…)"), nor one listed wholly more than
//   submit_listing_delay after it ("skipped:after_submit(…)"), nor one whose time cannot be
//   read ("skipped:unreadable_time(…)"), nor one without a time where another
//   publication of the account had a matching title ("skipped:no_time(…)");
// - a card whose range reaches back further than that may be this one's or an older
//   one: it is never taken ("skipped:maybe_before_submit(…)") and still counts as a
//   card this publication could have; so is one whose range reaches later than
//   submit_listing_delay after it ("skipped:maybe_after_submit(…)");
// - where another publication of the title that holds no work yet could own the card
//   as well, nothing is taken ("skipped:shared_with(…)") unless submissions and cards,
//   each strictly apart (ranges that do not overlap), pair one to one in the same order,
//   every card no earlier than its publication's submission less submit_clock_slack and
//   no later than submit_listing_delay after it, and this one's named by its title; the cards
//   paired with the others are identified first, so that a card a receipt holds never takes a
//   place, and one whose id cannot be learned takes nothing ("skipped:no_work_id(…)");
// - where several cards could be this publication's, none is ("skipped:several_cards(…)");
// - the one card left is taken once it is published and its work id is known; one
//   whose id cannot be learned is not ("skipped:no_work_id(…)").
ReadDecision decide_read(const std::vector<GuardCard>& cards, std::string_view title,
                         const TitleRule& matches, const ReadBackGuard& guard);

// The evidence of a read-back that leaves a work of this publication possibly listed
// but not taken, for the owner to look at: everything decide_read passed by for a
// reason other than the card being another's or an older one.
std::vector<std::string> owner_review_notes(const std::vector<std::string>& evidence);

}  // namespace veltrim::platform_runtime
