#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace veltrim::platform_runtime {

// Child processes are started from an argument vector, never from a shell line:
// argv[0] is the program's path (no search on PATH) and also its first argument.
// Every descriptor the host opens is close-on-exec, so a child inherits only the
// streams given to it here.

// How a child ended.
struct ExitStatus {
    enum class Kind { Exited, Signalled };
    Kind kind;
    int value;  // the exit code, or the number of the signal that ended it

    bool success() const { return kind == Kind::Exited && value == 0; }
    bool operator==(const ExitStatus&) const = default;
};

// "exit code: 3" ("exit code: 0x…" in lower-case hex when bit 31 of the code is set)
// or "signal: 9".
std::string fmt_exit_status(const ExitStatus& status);

struct ChildOutput {
    ExitStatus status;
    std::string out;  // standard output, as bytes
    std::string err;  // standard error, as bytes
};

struct ChildError {
    enum class Kind { System, DeadlineExceeded };
    Kind kind;
    std::error_code error;  // for System: why starting, reading or waiting failed
};

// Runs a child with the host's environment, working folder and standard input, reads
// its standard output and standard error together and answers both with its exit
// status. A child still running at the deadline is killed (SIGKILL) and reaped, and
// one still running when the host ends, however it ends, is killed by the kernel.
// Once the child has exited, output that something it started still writes into the
// inherited streams is not waited for.
std::expected<ChildOutput, ChildError> run_child(const std::vector<std::string>& argv,
                                                 std::chrono::milliseconds deadline);

// Starts a long-running child in a process group of its own, with all three streams
// on /dev/null, and answers its process id. The host does not wait for it; it ends
// it, together with whatever it started, with kill_process_group.
std::expected<pid_t, std::error_code> spawn_detached(const std::vector<std::string>& argv);

// Sends SIGKILL to the group that a child of spawn_detached leads, and to the leader
// should it have left its group, and answers at once: the leader still has to be
// reaped (reap_child). A group that no longer exists counts as killed.
std::expected<void, std::error_code> signal_process_group(pid_t leader);

// Waits for a child to end and releases it. One that is no longer a child of this
// process (already reaped) is no error.
void reap_child(pid_t pid);

// signal_process_group, then reap_child, on the calling thread.
std::expected<void, std::error_code> kill_process_group(pid_t leader);

// Reaps children on a thread of its own, so that whoever ended a child never waits for
// it: a killed process normally goes at once, but nothing promises how soon.
class ChildReaper {
  public:
    using Wait = std::function<void(pid_t)>;

    explicit ChildReaper(Wait wait = reap_child);
    // Reaps every child handed over so far, then ends its thread.
    ~ChildReaper();
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    // Hands an ended (or ending) child over; answers at once. The thread starts with the
    // first child.
    void reap(pid_t pid);

  private:
    void run();

    Wait wait_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<pid_t> children_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace veltrim::platform_runtime
