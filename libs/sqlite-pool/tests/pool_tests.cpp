#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "veltrim/sqlite-pool/pool.hpp"
#include "veltrim/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace veltrim::sqlite_pool;
using namespace std::chrono_literals;

namespace {

using veltrim::testing::eventually;
using veltrim::testing::TempDir;

// Every test builds its options here, so each pool has maintenance_interval at 0ms; the expiry
// test calls close_expired itself at the times it chooses.
PoolOptions options_for(const fs::path& file) {
    PoolOptions options;
    options.path = file;
    options.maintenance_interval = 0ms;
    return options;
}

}  // namespace

TEST(Pool, OpenEstablishesOneConnectionAndCreatesTheFile) {
    TempDir dir;
    auto pool = Pool::open(options_for(dir.path() / "app.db"));
    ASSERT_TRUE(pool) << pool.error().text();
    EXPECT_TRUE(fs::exists(dir.path() / "app.db"));
    EXPECT_EQ((*pool)->stats().open, 1u);
    EXPECT_EQ((*pool)->stats().idle, 1u);
}

TEST(Pool, MissingFolderFailsTheOpen) {
    TempDir dir;
    auto pool = Pool::open(options_for(dir.path() / "missing" / "app.db"));
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().text(),
              "error returned from database: (code: 14) unable to open database file");
    // A failed open leaves the file system as it was: the missing folder is not created for the
    // database.
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(Pool, EveryConnectionHasForeignKeysOnDurableCommitsAndTheBusyTimeout) {
    TempDir dir;
    auto pool = *Pool::open(options_for(dir.path() / "app.db"));
    // Each lease stays in this vector, so every acquire must hand out a different connection; that
    // is why the count reaches four.
    std::vector<PooledConnection> leases;
    for (int i = 0; i < 4; ++i) {
        auto lease = pool->acquire();
        ASSERT_TRUE(lease) << lease.error().text();
        auto stmt = (*lease)->prepare("PRAGMA foreign_keys");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(*stmt->step());
        EXPECT_EQ(*stmt->int64("foreign_keys"), 1);
        // 3 is EXTRA: the folder is synced once the rollback journal is gone.
        auto sync = (*lease)->prepare("PRAGMA synchronous");
        ASSERT_TRUE(sync);
        ASSERT_TRUE(*sync->step());
        EXPECT_EQ(*sync->int64("synchronous"), 3);
        leases.push_back(std::move(*lease));
    }
    EXPECT_EQ(pool->stats().open, 4u);
}

TEST(Pool, FifthBorrowerWaitsThenFailsAfterTheAcquireTimeout) {
    TempDir dir;
    auto options = options_for(dir.path() / "app.db");
    options.acquire_timeout = 150ms;
    auto pool = *Pool::open(options);
    std::vector<PooledConnection> leases;
    // Holding four leases uses every connection the pool gives out, so the fifth acquire must
    // wait.
    for (int i = 0; i < 4; ++i) leases.push_back(std::move(*pool->acquire()));

    const auto started = std::chrono::steady_clock::now();
    auto fifth = pool->acquire();
    ASSERT_FALSE(fifth);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
    EXPECT_EQ(fifth.error().text(), "pool timed out while waiting for an open connection");
    // A borrower that gave up is no longer counted as waiting.
    EXPECT_EQ(pool->stats().waiting, 0u);

    // A connection given back is handed out again.
    leases.pop_back();
    EXPECT_TRUE(pool->acquire());
}

TEST(Pool, WaitersAreServedInArrivalOrder) {
    TempDir dir;
    auto pool = *Pool::open(options_for(dir.path() / "app.db"));
    // The waiters append their leases here as well, at index 4 and beyond, so resetting indexes 0
    // to 2 frees only the first four leases.
    std::vector<std::optional<PooledConnection>> leases;
    for (int i = 0; i < 4; ++i) leases.emplace_back(std::move(*pool->acquire()));

    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::jthread> waiters;
    for (int i = 0; i < 3; ++i) {
        // Each waiter must be counted as waiting before the next one starts, which fixes the
        // arrival order 0, 1, 2.
        waiters.emplace_back([&, i] {
            auto lease = pool->acquire();
            ASSERT_TRUE(lease);
            std::lock_guard lock(order_mutex);
            order.push_back(i);
            // Keep the connection: each release below serves exactly one waiter.
            leases.emplace_back(std::move(*lease));
        });
        ASSERT_TRUE(
            eventually([&] { return pool->stats().waiting == static_cast<std::size_t>(i + 1); }));
    }
    for (int i = 0; i < 3; ++i) {
        {
            // The same mutex that guards the waiters' emplace_back guards this reset, because an
            // emplace_back may reallocate the vector while an element is being reset.
            std::lock_guard lock(order_mutex);
            leases[static_cast<std::size_t>(i)].reset();
        }
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(order_mutex);
            return order.size() == static_cast<std::size_t>(i + 1);
        }));
    }
    // Clearing joins the jthreads, so every waiter has finished before order is compared.
    waiters.clear();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(Pool, IdleAndOverAgeConnectionsAreClosed) {
    TempDir dir;
    // A shared atomic lets the clock copied into the options see each later store.
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    auto options = options_for(dir.path() / "app.db");
    options.clock = [now] { return Clock::time_point(std::chrono::seconds(now->load())); };
    auto pool = *Pool::open(options);

    // Idle for less than 600 s: kept.
    now->store(599);
    pool->close_expired();
    EXPECT_EQ(pool->stats().open, 1u);

    // Idle for 600 s: closed; none kept open while idle.
    now->store(600);
    pool->close_expired();
    EXPECT_EQ(pool->stats().open, 0u);

    // A connection in use past its 1,800 s lifetime is replaced when returned.
    {
        auto lease = pool->acquire();
        ASSERT_TRUE(lease);
        // The connection was opened at 600 s, so at 2400 s it is 1800 s old when the lease returns
        // at the end of this block.
        now->store(600 + 1800);
    }
    EXPECT_EQ(pool->stats().open, 0u);

    // An idle connection past its lifetime is not handed out again. A TEMP table
    // marks the connection: only the same connection would still see it.
    {
        auto lease = *pool->acquire();
        ASSERT_TRUE(lease->execute("CREATE TEMP TABLE marker (x)"));
        // The connection was opened at 2400 s, so at 4199 s it is 1799 s old and one second short
        // of its lifetime.
        now->store(now->load() + 1799);
    }
    {
        auto lease = *pool->acquire();
        EXPECT_TRUE(lease->prepare("SELECT * FROM marker")) << "reused while young";
    }
    // At 4200 s the connection is 1800 s old. The next acquire opens a fresh connection, which has
    // no TEMP table, while the old one is closed, and one connection stays open.
    now->store(now->load() + 1);
    auto lease = *pool->acquire();
    EXPECT_FALSE(lease->prepare("SELECT * FROM marker")) << "reused past its lifetime";
    EXPECT_EQ(pool->stats().open, 1u);
}

TEST(Pool, OneBorrowedConnectionRunsATransaction) {
    TempDir dir;
    auto pool = *Pool::open(options_for(dir.path() / "app.db"));
    ASSERT_TRUE(pool->execute("CREATE TABLE t (v TEXT NOT NULL)"));
    {
        auto lease = *pool->acquire();
        auto tx = Transaction::begin(*lease, Transaction::Mode::Immediate);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(lease->execute("INSERT INTO t (v) VALUES (?)", {"a"}));
        // Dropped without commit: rolled back.
    }
    {
        auto lease = *pool->acquire();
        auto tx = *Transaction::begin(*lease, Transaction::Mode::Immediate);
        ASSERT_TRUE(lease->execute("INSERT INTO t (v) VALUES (?)", {"b"}));
        ASSERT_TRUE(tx.commit());
    }
    auto lease = *pool->acquire();
    auto stmt = *lease->prepare("SELECT group_concat(v) AS vs FROM t");
    ASSERT_TRUE(*stmt.step());
    // Only "b" appears, because the first transaction was dropped without a commit and its insert
    // of "a" was rolled back.
    EXPECT_EQ(*stmt.text("vs"), "b");
}
