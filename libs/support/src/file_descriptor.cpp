/*
 * Owns POSIX file descriptors and writes whole byte strings to them. UniqueFd closes its
 * descriptor on reset, on destruction and when it is overwritten by a move, and release() hands
 * ownership away without closing. write_all repeats write or send until every byte is taken. With
 * a deadline it waits for room with poll before each send and turns a timeout, a refused write or
 * a closed peer into an error code.
 */
#include "veltrim/support/file_descriptor.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace veltrim::support {

namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // The count is truncated and clamped at zero: 900 µs left gives 0, so poll only checks and
    // returns at once.
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

UniqueFd::~UniqueFd() {
    reset();
}

void UniqueFd::reset(int fd) {
    // A negative value owns nothing, so reset(-1) only closes.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int UniqueFd::release() {
    return std::exchange(fd_, -1);
}

std::error_code UniqueFd::close() {
    // Releasing first leaves this object empty whatever ::close answers, so the destructor never
    // closes the number again. On an empty UniqueFd this calls ::close(-1), which fails with
    // EBADF.
    const int fd = release();
    return ::close(fd) == 0 ? std::error_code{} : last_error();
}

std::error_code write_all(int fd, std::string_view bytes,
                          std::optional<std::chrono::steady_clock::time_point> deadline) {
    while (!bytes.empty()) {
        if (deadline) {
            pollfd room{fd, POLLOUT, 0};
            const int ready = ::poll(&room, 1, remaining_ms(*deadline));
            // An interrupted poll loops back, and the remaining time is measured again.
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return last_error();
            if (ready == 0) return std::make_error_code(std::errc::timed_out);
        }
        const ssize_t written =
            deadline ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                     : ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // With a deadline, EAGAIN means the socket filled up after poll found room, so the
            // loop waits again.
            if (errno == EINTR || (deadline && errno == EAGAIN)) continue;
            return last_error();
        }
        // A socket that takes nothing is closed for writing; a file never answers
        // nothing for something.
        if (written == 0 && deadline) return std::make_error_code(std::errc::broken_pipe);
        // A short write leaves the rest for the next pass: of 10 bytes, a send that takes 4 leaves
        // 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace veltrim::support
