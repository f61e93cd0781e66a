#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>
#include <system_error>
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

// Kills (SIGKILL) the group that a child of spawn_detached leads and reaps the child.
// A group that no longer exists counts as killed.
std::expected<void, std::error_code> kill_process_group(pid_t leader);

}  // namespace veltrim::platform_runtime
