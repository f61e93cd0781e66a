/*
 * Checks the id and time helpers. These cover UTC text from Unix seconds, ledger ids built from a
 * clock value and a counter, and intent ids derived from a run id and a step. Ledger ids and UUIDs
 * are also checked for uniqueness across threads and for UUID shape.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "veltrim/agent-harness/ids.hpp"
#include "veltrim/support/ids.hpp"

using namespace veltrim::agent_harness;

TEST(UtcText, Table) {
    // Negative seconds clamp to the epoch text, leap days and century years are covered, and years
    // past four digits widen the text instead of failing.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1970-01-01T00:00:00Z"},
        {-86400 * 365, "1970-01-01T00:00:00Z"},
        {1709251199, "2024-02-29T23:59:59Z"},
        {1741338302, "2025-03-07T09:05:02Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {4107542400, "2100-03-01T00:00:00Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
        {253402300800, "10000-01-01T00:00:00Z"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(utc_text_from_unix_seconds(seconds), text) << seconds;
    // The current time has a four-digit year, so its text has the fixed 20-character width.
    EXPECT_EQ(now_utc_text().size(), 20u);
}

// Both parts are lower-case hex without padding, so clock 255 and counter 26 give ff then 1a.
// Intent ids append the step, negative or not, after int_ and the run id.
TEST(Ids, IdIsClockHexThenCounterHex) {
    EXPECT_EQ(id_from(0, 0), "00");
    EXPECT_EQ(id_from(0x17e3a2b4c5d6e7f0ULL, 0), "17e3a2b4c5d6e7f00");
    EXPECT_EQ(id_from(255, 26), "ff1a");
    const Uint128 big = (static_cast<Uint128>(1) << 64);
    EXPECT_EQ(id_from(big, 1), "100000000000000001");
    EXPECT_EQ(intent_id_for("run_abc", 1), "int_run_abc_1");
    EXPECT_EQ(intent_id_for("r", -3), "int_r_-3");
}

TEST(Ids, UniqueAcrossThreads) {
    std::mutex mutex;
    std::set<std::string> ledger_ids, uuids;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            std::vector<std::string> mine, mine_uuids;
            for (int i = 0; i < 2000; ++i) {
                mine.push_back(new_id());
                mine_uuids.push_back(veltrim::support::new_uuid());
            }
            std::lock_guard lock(mutex);
            ledger_ids.insert(mine.begin(), mine.end());
            uuids.insert(mine_uuids.begin(), mine_uuids.end());
        });
    }
    // Clearing the jthread vector joins every thread before the sets are counted.
    threads.clear();
    EXPECT_EQ(ledger_ids.size(), 16000u);
    EXPECT_EQ(uuids.size(), 16000u);
}

TEST(Ids, UuidIsVersionFourLowerCaseWithHyphens) {
    const std::string id = veltrim::support::new_uuid();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(id[i], '-');
        } else {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[i])) ||
                        (id[i] >= 'a' && id[i] <= 'f'))
                << id;
        }
    }
    // Position 14 holds the version digit and position 19 the variant, one of 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
}
