#pragma once

// The one owner of an open file descriptor and the one loop that writes a whole
// text to one.

#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>

namespace veltrim::support {

// Owns a descriptor and closes it when it goes; -1 owns nothing.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    // Closes what it owns and takes `fd` instead.
    void reset(int fd = -1);
    // Hands the descriptor to the caller, who closes it.
    int release();
    // Closes now, answering the error: closing can be where a delayed write error
    // shows.
    std::error_code close();

  private:
    int fd_ = -1;
};

// Writes all of `bytes` to `fd`, carrying on after an interruption, and answers
// the error that stopped it. With a deadline `fd` is a stream socket: each write
// waits for room no longer than the deadline (timed_out when it passes) and never
// blocks, and a peer that went away answers an error instead of a SIGPIPE.
std::error_code write_all(
    int fd, std::string_view bytes,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace veltrim::support
