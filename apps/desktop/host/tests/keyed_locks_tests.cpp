/*
 * Checks that KeyedLocks lets only one holder into a key while other keys stay free. It also
 * checks that try_lock on a held key fails at once without joining that key's count of users, and
 * that a key's entry is gone once nothing holds or waits on it. The threads are coordinated by
 * polling users() and an atomic flag through eventually, rather than by sleeping.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "veltrim/host/publish/keyed_locks.hpp"
#include "veltrim/testing/temp_dir.hpp"

using veltrim::host::KeyedLocks;
using veltrim::testing::eventually;

TEST(KeyedLocks, OneKeyWaitsForItsHolderWhileOtherKeysStayFree) {
    KeyedLocks locks;
    std::optional<KeyedLocks::Guard> held(locks.lock("dy-1"));
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        const auto guard = locks.lock("dy-1");
        entered = true;
    });
    // users counts the holder and the blocked waiter, so reaching 2 proves the waiter is parked
    // inside lock before entered is checked.
    ASSERT_TRUE(eventually([&] { return locks.users("dy-1") == 2; }));
    EXPECT_FALSE(entered);

    {
        const auto other = locks.lock("dy-2");  // would hang if keys shared a lock
        EXPECT_EQ(locks.size(), 2u);
    }
    held.reset();
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    waiter.join();
    EXPECT_EQ(locks.size(), 0u);
    EXPECT_EQ(locks.users("dy-1"), 0u);
}

TEST(KeyedLocks, TryingAHeldKeyAnswersAtOnceAndCountsNobody) {
    KeyedLocks locks;
    std::optional<KeyedLocks::Guard> held(locks.try_lock("exec-1"));
    ASSERT_TRUE(held);
    std::thread other([&] { EXPECT_FALSE(locks.try_lock("exec-1")); });
    other.join();
    // The failed try on the other thread left the count at the holder alone.
    EXPECT_EQ(locks.users("exec-1"), 1u);
    // The guard from try_lock here is a temporary released at the end of the statement, so no
    // exec-2 entry remains for the size check below.
    EXPECT_TRUE(locks.try_lock("exec-2"));

    held.reset();
    EXPECT_EQ(locks.size(), 0u);
    EXPECT_TRUE(locks.try_lock("exec-1"));
    EXPECT_EQ(locks.size(), 0u);
}

TEST(KeyedLocks, ManyThreadsOnOneKeyRunOneAtATimeAndLeaveNoEntryBehind) {
    KeyedLocks locks;
    int unguarded = 0;  // a data race (and a short count) unless the lock excludes
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                auto guard = locks.lock("exec-1");
                const auto moved = std::move(guard);  // a moved guard still holds the key
                // Each thread also takes a key of its own while holding exec-1, so per-key entries
                // are made and dropped under contention, and the final size of 0 shows none is
                // left behind.
                const auto other = locks.lock("key-" + std::to_string(t));
                ++unguarded;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // 8 threads × 2000 rounds = 16000; any two increments that overlapped could lose one and leave
    // the count short.
    EXPECT_EQ(unguarded, 8 * 2000);
    EXPECT_EQ(locks.size(), 0u);
}
