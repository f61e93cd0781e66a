#include "veltrim/host/commands/task_runner.hpp"

namespace veltrim::host {

TaskRunner::TaskRunner(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

TaskRunner::~TaskRunner() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // No job is posted any more, so nothing but this thread touches the list now.
    for (std::thread& worker : workers_) worker.join();
}

void TaskRunner::post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    join_finished(lock);
    jobs_.push_back(std::move(job));
    // Every queued job needs a waiting worker of its own; a job without one gets a
    // new worker rather than waiting behind a long one.
    if (jobs_.size() > idle_) {
        workers_.emplace_back();
        const auto self = std::prev(workers_.end());
        *self = std::thread(&TaskRunner::work, this, self);
    } else {
        wake_.notify_one();
    }
}

std::size_t TaskRunner::worker_count() const {
    std::lock_guard lock(mutex_);
    return workers_.size() - finished_.size();
}

void TaskRunner::work(Workers::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!jobs_.empty()) {
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // whatever the job holds goes before the lock is taken again
            lock.lock();
            continue;
        }
        if (stopping_) break;
        ++idle_;
        const bool woken =
            wake_.wait_for(lock, idle_timeout_, [this] { return !jobs_.empty() || stopping_; });
        --idle_;
        if (!woken) break;
    }
    finished_.push_back(self);
}

void TaskRunner::join_finished(std::unique_lock<std::mutex>&) {
    // A finished worker has given up the lock for good, so joining it here is brief.
    for (const auto worker : finished_) {
        worker->join();
        workers_.erase(worker);
    }
    finished_.clear();
}

}  // namespace veltrim::host
