#pragma once

// What keeps a read-back from confirming a publication with a work that was on the
// platform before it: a shop reuses its titles ("本周新品" every week), so a listed
// work with the right title may well be an older one.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace veltrim::platform_runtime {

struct ReadBackGuard {
    // When the platform was sent the submission; nothing when it is not known.
    std::optional<std::chrono::system_clock::time_point> submitted_at;
    // The work ids that receipts of other publications already hold.
    std::set<std::string> claimed_work_ids;

    bool operator==(const ReadBackGuard&) const = default;
};

// How much earlier than the submission a listed work may seem to be published and
// still be this publication's: the lists show the minute only, and the two clocks
// need not agree to the second.
inline constexpr std::chrono::minutes submit_clock_slack{2};

// The instant a creator page's "2024年03月05日 18:30" stands for: the sites show
// Beijing time (UTC+8). Nothing when the text is not such a time.
std::optional<std::chrono::sys_seconds> beijing_time(std::string_view text);

// The evidence "skipped:before_submit(…)" when the entry's "published_at" lies more
// than submit_clock_slack before the submission; nothing when it does not, when the
// entry has no such time or when the submission's moment is not known.
std::optional<std::string> listed_before_submit(const nlohmann::json& entry, const ReadBackGuard& guard);

// The evidence "skipped:held_by_receipt(…)" when another publication's receipt holds
// the work id; nothing otherwise.
std::optional<std::string> held_by_receipt(const std::string& work_id, const ReadBackGuard& guard);

}  // namespace veltrim::platform_runtime
