#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace veltrim::host {

// Runs posted jobs on worker threads, adding a worker whenever a job finds none
// idle: a publication can hold its worker for minutes, and no other call may wait
// behind it. A worker left idle for `idle_timeout` ends.
class TaskRunner {
  public:
    explicit TaskRunner(std::chrono::milliseconds idle_timeout = std::chrono::seconds(60));
    // Lets the jobs already posted finish, then joins every worker.
    ~TaskRunner();

    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    void post(std::function<void()> job);

    // Workers currently alive, busy or idle.
    std::size_t worker_count() const;

  private:
    using Workers = std::list<std::thread>;

    void work(Workers::iterator self);
    void join_finished(std::unique_lock<std::mutex>& lock);

    const std::chrono::milliseconds idle_timeout_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    Workers workers_;
    std::vector<Workers::iterator> finished_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace veltrim::host
