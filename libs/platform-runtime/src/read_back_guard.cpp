#include "veltrim/platform-runtime/read_back_guard.hpp"


#include "veltrim/platform-runtime/json_members.hpp"

namespace veltrim::platform_runtime {

namespace {

// Reads exactly `digits` decimal digits at the front of `text`.
std::optional<int> take_number(std::string_view& text, std::size_t digits) {
    if (text.size() < digits) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    text.remove_prefix(digits);
    return value;
}

bool take(std::string_view& text, std::string_view expected) {
    if (!text.starts_with(expected)) return false;
    text.remove_prefix(expected.size());
    return true;
}

}  // namespace

std::optional<std::chrono::sys_seconds> beijing_time(std::string_view text) {
    using namespace std::chrono;
    const auto year = take_number(text, 4);
    if (!year || !take(text, "年")) return std::nullopt;
    const auto month = take_number(text, 2);
    if (!month || !take(text, "月")) return std::nullopt;
    const auto day = take_number(text, 2);
    if (!day || !take(text, "日 ")) return std::nullopt;
    const auto hour = take_number(text, 2);
    if (!hour || !take(text, ":")) return std::nullopt;
    const auto minute = take_number(text, 2);
    if (!minute || !text.empty()) return std::nullopt;

    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok() || *hour > 23 || *minute > 59) return std::nullopt;
    return sys_days(date) + hours(*hour) + minutes(*minute) - hours(8);
}

std::optional<std::string> listed_before_submit(const nlohmann::json& entry, const ReadBackGuard& guard) {
    if (!guard.submitted_at) return std::nullopt;
    const auto published_at = text_member(entry, "published_at");
    if (!published_at) return std::nullopt;
    const auto published = beijing_time(*published_at);
    if (!published || *published + submit_clock_slack >= *guard.submitted_at) return std::nullopt;
    return "skipped:before_submit(" + *published_at + ")";
}

std::optional<std::string> held_by_receipt(const std::string& work_id, const ReadBackGuard& guard) {
    if (!guard.claimed_work_ids.contains(work_id)) return std::nullopt;
    return "skipped:held_by_receipt(" + work_id + ")";
}

}  // namespace veltrim::platform_runtime
