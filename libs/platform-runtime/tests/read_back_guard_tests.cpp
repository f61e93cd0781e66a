#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "veltrim/platform-runtime/read_back_guard.hpp"

using namespace std::chrono;
using nlohmann::json;
using veltrim::platform_runtime::beijing_time;
using veltrim::platform_runtime::held_by_receipt;
using veltrim::platform_runtime::listed_before_submit;
using veltrim::platform_runtime::ReadBackGuard;

TEST(BeijingTime, ReadsTheListsTimeAsUtcPlusEight) {
    const struct {
        std::string text;
        std::optional<sys_seconds> expected;
    } cases[] = {
        {"2024年03月08日 10:00", sys_days{2024y / 3 / 8} + 2h},
        {"2024年03月08日 07:59", sys_days{2024y / 3 / 7} + 23h + 59min},
        {"2024年02月29日 23:59", sys_days{2024y / 2 / 29} + 15h + 59min},
        {"2023年02月29日 10:00", std::nullopt},
        {"2024年13月01日 10:00", std::nullopt},
        {"2024年03月08日 24:00", std::nullopt},
        {"2024年03月08日 10:60", std::nullopt},
        {"2024年3月8日 10:00", std::nullopt},
        {"2024年03月08日 10:00 ", std::nullopt},
        {"2024-03-08 10:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(beijing_time(c.text), c.expected) << c.text;
}

// The lists show minutes only: a card counts as earlier only when its minute lies more
// than two minutes before the submission.
TEST(ReadBackGuard, PassesByWhatWasListedBeforeTheSubmissionOrIsHeldByAReceipt) {
    const auto submitted_at = sys_days{2024y / 3 / 8} + 2h + 30s;  // 10:00:30 in Beijing
    const ReadBackGuard guard{submitted_at, {"7100000"}};
    const struct {
        json entry;
        std::optional<std::string> evidence;
    } cases[] = {
        {{{"published_at", "2024年03月08日 09:58"}}, "skipped:before_submit(2024年03月08日 09:58)"},
        {{{"published_at", "2024年03月08日 09:59"}}, std::nullopt},
        {{{"published_at", "2024年03月08日 10:05"}}, std::nullopt},
        {{{"published_at", "2024年03月01日 10:00"}}, "skipped:before_submit(2024年03月01日 10:00)"},
        {{{"published_at", nullptr}}, std::nullopt},
        {{{"published_at", "昨天 10:00"}}, std::nullopt},
        {json::object(), std::nullopt},
        {json::array(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(listed_before_submit(c.entry, guard), c.evidence) << c.entry.dump();
    // Without the submission's moment nothing is earlier.
    EXPECT_EQ(listed_before_submit({{"published_at", "2024年03月01日 10:00"}}, ReadBackGuard{}), std::nullopt);

    EXPECT_EQ(held_by_receipt("7100000", guard), "skipped:held_by_receipt(7100000)");
    EXPECT_EQ(held_by_receipt("7300001", guard), std::nullopt);
}
