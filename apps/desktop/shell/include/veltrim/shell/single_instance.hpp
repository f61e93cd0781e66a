#pragma once

// One running program per data folder. The running instance holds a lock file in its
// data folder and listens on a Unix socket named after that folder; a later launch on
// the same folder finds the lock taken, hands its working folder and command line to
// the running instance over the socket and exits. Launches on other data folders are
// other instances. No GTK here: the window layer only decides what a hand-over does.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "veltrim/support/lock_file.hpp"

namespace veltrim::shell::single_instance {

// The current hand-over: the working folder, then for each argument (the program
// path first) one NUL byte and the argument.
inline constexpr std::uint32_t handover_tag = 1543;
// An older hand-over still accepted: the pieces separated by "|", ending at the first NUL.
inline constexpr std::uint32_t pipe_handover_tag = 1542;

inline constexpr int find_tries = 40;
inline constexpr std::chrono::milliseconds find_interval{25};
inline constexpr std::chrono::milliseconds send_timeout{10'000};

struct Handover {
    std::string working_folder;
    std::vector<std::string> arguments;

    bool operator==(const Handover&) const = default;
};

// What travels over the socket: the tag and the payload's size, each four bytes
// little-endian, then the payload.
std::string encode_frame(std::uint32_t tag, std::string_view payload);

std::string encode_payload(std::string_view working_folder,
                           const std::vector<std::string>& arguments);

// Decodes a received payload (invalid UTF-8 replaced by U+FFFD); nothing for a tag
// that is not a hand-over.
std::optional<Handover> decode_payload(std::uint32_t tag, std::string_view payload);

// This process's working folder and command line, as a second launch hands them over.
Handover current_process();

// Where the instances of `identifier` on `folder` (the data folder) meet. Only the lock
// is a file there: a data folder may lie on FAT or a network mount, which hold no
// socket. The socket lives in the abstract namespace under the folder's device and
// inode, so every path to one folder (a symbolic link, a bind mount) names one
// address and another folder another.
struct Names {
    // "<folder>/<identifier>-sim".
    std::filesystem::path lock;
    // "<identifier>-sic.<device>.<inode>", each number in 16 hex digits; the address
    // is this name after a NUL byte.
    std::string address;
    // "<folder>/<identifier>-sic", where earlier versions bound their socket; the
    // holder of the lock removes what they left there.
    std::filesystem::path old_socket;
};
// An error text when the folder cannot be looked at (it must exist).
std::expected<Names, std::string> names_in(const std::filesystem::path& folder,
                                           std::string_view identifier);

// Waits between two attempts to find the running instance; tests record instead of sleeping.
using Pause = std::function<void(std::chrono::milliseconds)>;
void real_pause(std::chrono::milliseconds duration);

// The running instance: serves hand-overs on a thread of its own until it is
// destroyed. The lock goes with the process (its descriptor is close-on-exec, so no
// child ever keeps it).
class PrimaryInstance {
  public:
    using OnHandover = std::function<void(Handover)>;

    // Takes the lock and starts listening. Answers nullptr when another instance holds
    // the lock, an error text when the lock or the socket cannot be set up.
    // `on_handover` runs on the listening thread.
    static std::expected<std::unique_ptr<PrimaryInstance>, std::string> claim(
        const Names& names, OnHandover on_handover, const Pause& pause = real_pause);

    // Starts listening for a process that holds the lock already (the desktop program's
    // host takes it with the data folder, before anything else). An address that is
    // still taken after `find_tries` looks `find_interval` apart belongs to no holder
    // of this folder (another user's process may take any abstract name): the instance
    // then runs without taking hand-overs, and later launches end as they do when they
    // cannot reach a holder.
    static std::expected<std::unique_ptr<PrimaryInstance>, std::string> listen(
        const Names& names, OnHandover on_handover, const Pause& pause = real_pause);

    // Whether later launches reach this instance.
    bool answers_launches() const { return listen_fd_ >= 0; }

    // Hand-overs received from now on go to `on_handover`; an empty one drops them.
    void set_on_handover(OnHandover on_handover);

    ~PrimaryInstance();
    PrimaryInstance(const PrimaryInstance&) = delete;
    PrimaryInstance& operator=(const PrimaryInstance&) = delete;

  private:
    PrimaryInstance(std::optional<support::LockFile> lock, int listen_fd, int stop_read,
                    int stop_write, OnHandover on_handover);
    void serve();

    std::optional<support::LockFile> lock_;
    int listen_fd_;
    int stop_read_;
    int stop_write_;
    std::mutex mutex_;
    OnHandover on_handover_;
    std::thread thread_;
};

// A later launch: looks for the running instance's socket `find_interval` apart and
// sends the payload under `handover_tag`, all of it within `send_timeout`. Finding
// nobody there `find_tries` times ends it sooner; a listener whose queue is full is
// looked at again until the time is up. A listener of another user is no running
// instance of ours and is told nothing. Answers whether the payload was delivered;
// nothing is retried.
bool hand_over(const Names& names, std::string_view payload, const Pause& pause);

}  // namespace veltrim::shell::single_instance
