/*
 * Checks TaskRunner's worker policy through post, worker_count and shared counters: each posted
 * job gets a worker instead of queueing behind a busy one, idle workers end after the idle time
 * given to the constructor and new ones start when work arrives, and destroying the runner waits
 * for every posted job.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "veltrim/host/commands/task_runner.hpp"
#include "veltrim/testing/temp_dir.hpp"

using veltrim::host::TaskRunner;
using veltrim::testing::eventually;

// With fewer workers than jobs, the waiting jobs would block until hang_deadline and finished
// would stay below kJobs.
TEST(TaskRunner, AJobNeverWaitsBehindALongOne) {
    // Each job holds its worker until all of them have started: that only ends if
    // the runner gave every job a worker of its own.
    constexpr int kJobs = 12;
    TaskRunner runner;
    std::mutex mutex;
    std::condition_variable all_started;
    int started = 0;
    std::atomic<int> finished = 0;
    for (int i = 0; i < kJobs; ++i) {
        runner.post([&] {
            std::unique_lock lock(mutex);
            ++started;
            all_started.notify_all();
            // wait_for with a predicate returns false on timeout, so a job that gave up does not
            // count as finished.
            if (all_started.wait_for(lock, veltrim::testing::hang_deadline,
                                     [&] { return started == kJobs; }))
                ++finished;
        });
    }
    EXPECT_TRUE(eventually([&] { return finished == kJobs; }));
    // Exactly twelve workers: one per simultaneously blocked job, none extra.
    EXPECT_EQ(runner.worker_count(), static_cast<std::size_t>(kJobs));
}

TEST(TaskRunner, IdleWorkersEndAndNewOnesComeWhenNeeded) {
    // An idle time of one millisecond lets the test watch a worker end soon after its job.
    TaskRunner runner(std::chrono::milliseconds(1));
    std::atomic<int> done = 0;
    runner.post([&] { ++done; });
    // The worker count reaching zero shows the idle worker ended; the second post must then start
    // a new worker for its job to run.
    EXPECT_TRUE(eventually([&] { return done == 1 && runner.worker_count() == 0; }));
    runner.post([&] { ++done; });
    EXPECT_TRUE(eventually([&] { return done == 2; }));
}

// The runner lives only inside the inner block, so its destructor runs before the count is
// checked.
TEST(TaskRunner, PostedJobsAllRunBeforeTheRunnerIsGone) {
    std::atomic<int> done = 0;
    {
        TaskRunner runner;
        for (int i = 0; i < 100; ++i) runner.post([&] { ++done; });
    }
    // A plain comparison, not eventually: all 100 jobs must be done when the destructor returns.
    EXPECT_EQ(done, 100);
}
