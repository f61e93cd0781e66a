/*
 * RealPacer sleeps the calling thread; RecordingPacer sleeps nothing and only logs each requested
 * duration under a mutex.
 */
#include "veltrim/platform-runtime/pacer.hpp"

#include <thread>

namespace veltrim::platform_runtime {

void RealPacer::pause(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

void RecordingPacer::pause(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    pauses_.push_back(duration);
}

std::vector<std::chrono::milliseconds> RecordingPacer::pauses() const {
    std::lock_guard lock(mutex_);
    // A copy taken under the lock.
    return pauses_;
}

}  // namespace veltrim::platform_runtime
