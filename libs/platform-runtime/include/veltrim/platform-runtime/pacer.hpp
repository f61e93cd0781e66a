#pragma once

#include <chrono>
#include <mutex>
#include <vector>

namespace veltrim::platform_runtime {

// Every fixed pause of the browser automation goes through a pacer handed in from
// outside, so that tests can check the pauses without letting time pass.
class Pacer {
  public:
    virtual ~Pacer() = default;
    virtual void pause(std::chrono::milliseconds duration) = 0;
};

// Waits the real time. The creator sites need these pauses to render, so nothing in
// this class can shorten them.
class RealPacer final : public Pacer {
  public:
    void pause(std::chrono::milliseconds duration) override;
};

// Remembers each pause in order and returns at once.
class RecordingPacer final : public Pacer {
  public:
    void pause(std::chrono::milliseconds duration) override;
    std::vector<std::chrono::milliseconds> pauses() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace veltrim::platform_runtime
