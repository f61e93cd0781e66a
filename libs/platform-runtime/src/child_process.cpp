#include "veltrim/platform-runtime/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <utility>

#include "veltrim/support/file_descriptor.hpp"

extern char** environ;

namespace veltrim::platform_runtime {

namespace {

using support::UniqueFd;

std::error_code last_error() {
    return {errno, std::system_category()};
}

// Through syscall(): the C library's own wrapper is not declared for C++ everywhere.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

std::expected<Pipe, std::error_code> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
    Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
    // Only the host's end: the child writes to a blocking pipe as it expects.
    const int flags = ::fcntl(fds[0], F_GETFL);
    if (flags < 0 || ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) != 0)
        return std::unexpected(last_error());
    return pipe;
}

class FileActions {
  public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

// The child starts with every signal at its default and none blocked, whatever the
// calling thread has set up (an ignored SIGPIPE would otherwise be inherited).
std::expected<pid_t, std::error_code> spawn(const std::vector<std::string>& argv,
                                            FileActions& actions, bool own_process_group) {
    if (argv.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (own_process_group) flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setflags(&attr, flags);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setpgroup(&attr, 0);

    // Descriptors other libraries opened without close-on-exec (the window's web
    // engine does) never reach a child: everything above the three streams is closed.
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

    pid_t pid = 0;
    const int rc =
        ::posix_spawn(&pid, argv.front().c_str(), actions.get(), &attr, args.data(), environ);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
    return pid;
}

// Starts a child that the kernel kills (SIGKILL) as soon as the thread that started
// it ends, with its standard output and error on the given descriptors and every
// other descriptor of the host closed. posix_spawn cannot ask for that, so this is a
// fork and exec of our own; between the two only async-signal-safe calls run.
//
// Linux delivers the parent-death signal when the *thread* that forked ends, not the
// process. That is what we want here: run_child's calling thread waits for the child
// until it has exited or been killed, so the signal comes only when the whole host
// ends (a crash, a SIGKILL, any exit) while the child still runs, and no browser step
// of a bridge call can then go on without the program.
std::expected<pid_t, std::error_code> spawn_tied(const std::vector<std::string>& argv, int out_fd,
                                                 int err_fd) {
    if (argv.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // The child reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(last_error());
    UniqueFd report_read(report[0]);
    UniqueFd report_write(report[1]);

    // No signal handler of the host may run in the child before its dispositions are
    // back to the defaults; the child unblocks just before exec.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct sigaction defaults{};
        defaults.sa_handler = SIG_DFL;
        for (int number = 1; number < NSIG; ++number) ::sigaction(number, &defaults, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The host may have ended between fork and prctl; then no signal will come.
        if (::getppid() != parent) ::_exit(127);
        const auto onto = [](int from, int to) {
            if (from == to) return ::fcntl(from, F_SETFD, 0) == 0;
            return ::dup2(from, to) == to;
        };
        const int reporter = report_write.get();
        bool ready = onto(out_fd, STDOUT_FILENO) && onto(err_fd, STDERR_FILENO);
        // Descriptors other libraries opened without close-on-exec (the window's web
        // engine does) never reach a child: everything above the three streams is
        // closed, but for the report pipe, which closes on exec.
        if (ready && reporter > STDERR_FILENO + 1)
            ready = ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(reporter) - 1, 0) == 0;
        if (ready) ready = ::close_range(static_cast<unsigned>(reporter) + 1, ~0U, 0) == 0;
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (ready) ::execve(args.front(), args.data(), environ);
        const int failure = errno;
        (void)!::write(reporter, &failure, sizeof failure);
        ::_exit(127);
    }
    const int fork_error = pid < 0 ? errno : 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return std::unexpected(std::error_code(fork_error, std::system_category()));

    report_write.reset();
    int failure = 0;
    ssize_t got;
    do {
        got = ::read(report_read.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return pid;
    if (got != static_cast<ssize_t>(sizeof failure)) failure = got < 0 ? errno : EIO;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(std::error_code(failure, std::system_category()));
}

std::optional<int> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    return status;
}

// Waiting for a child after SIGKILL is bounded: the kernel ends it at once.
void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    wait_for(pid);
}

enum class Drain { Open, Closed, Failed };

// Reads what the pipe holds now; a pipe whose writers are all gone is closed.
Drain drain(UniqueFd& fd, std::string& into) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            fd.reset();
            return Drain::Closed;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return Drain::Open;
        } else if (errno != EINTR) {
            return Drain::Failed;
        }
    }
}

int poll_timeout(std::chrono::steady_clock::duration remaining) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
}

ExitStatus exit_status_of(int status) {
    if (WIFSIGNALED(status)) return {ExitStatus::Kind::Signalled, WTERMSIG(status)};
    return {ExitStatus::Kind::Exited, WEXITSTATUS(status)};
}

}  // namespace

std::string fmt_exit_status(const ExitStatus& status) {
    if (status.kind == ExitStatus::Kind::Signalled)
        return "signal: " + std::to_string(status.value);
    const auto code = static_cast<std::uint32_t>(status.value);
    if (code & 0x80000000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", code);
        return std::string("exit code: 0x") + hex;
    }
    return "exit code: " + std::to_string(status.value);
}

std::expected<ChildOutput, ChildError> run_child(const std::vector<std::string>& argv,
                                                 std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    const auto system_error = [](std::error_code ec) {
        return std::unexpected(ChildError{ChildError::Kind::System, ec});
    };

    auto out_pipe = make_pipe();
    if (!out_pipe) return system_error(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe) return system_error(err_pipe.error());

    const auto pid = spawn_tied(argv, out_pipe->write.get(), err_pipe->write.get());
    if (!pid) return system_error(pid.error());
    out_pipe->write.reset();
    err_pipe->write.reset();

    // The pidfd tells when the child itself has exited, even while something it
    // started keeps its output streams open.
    UniqueFd exit_fd(open_pidfd(*pid));
    if (exit_fd.get() < 0) {
        const auto ec = last_error();
        kill_and_reap(*pid);
        return system_error(ec);
    }

    ChildOutput output{};
    UniqueFd& out_fd = out_pipe->read;
    UniqueFd& err_fd = err_pipe->read;
    bool exited = false;
    while (!exited) {
        const auto remaining = until - std::chrono::steady_clock::now();
        if (remaining <= std::chrono::steady_clock::duration::zero()) {
            kill_and_reap(*pid);
            return std::unexpected(ChildError{ChildError::Kind::DeadlineExceeded, {}});
        }
        pollfd fds[3] = {
            {out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}, {exit_fd.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 3, poll_timeout(remaining));
        if (ready < 0) {
            if (errno == EINTR) continue;
            const auto ec = last_error();
            kill_and_reap(*pid);
            return system_error(ec);
        }
        exited = fds[2].revents != 0;
        // After the exit everything the child wrote is already in the pipes.
        const std::pair<UniqueFd*, std::string*> streams[] = {{&out_fd, &output.out},
                                                              {&err_fd, &output.err}};
        for (std::size_t i = 0; i < 2; ++i) {
            auto [fd, text] = streams[i];
            if (fd->get() < 0 || (fds[i].revents == 0 && !exited)) continue;
            if (drain(*fd, *text) == Drain::Failed) {
                const auto ec = last_error();
                kill_and_reap(*pid);
                return system_error(ec);
            }
        }
    }

    const auto status = wait_for(*pid);
    if (!status) return system_error(last_error());
    output.status = exit_status_of(*status);
    return output;
}

std::expected<pid_t, std::error_code> spawn_detached(const std::vector<std::string>& argv) {
    FileActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    return spawn(argv, actions, true);
}

std::expected<void, std::error_code> signal_process_group(pid_t leader) {
    if (::kill(-leader, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(last_error());
    // The leader may have moved to a group of its own; it goes all the same.
    ::kill(leader, SIGKILL);
    return {};
}

void reap_child(pid_t pid) {
    wait_for(pid);
}

std::expected<void, std::error_code> kill_process_group(pid_t leader) {
    auto signalled = signal_process_group(leader);
    if (signalled) reap_child(leader);
    return signalled;
}

ChildReaper::ChildReaper(Wait wait) : wait_(std::move(wait)) {}

ChildReaper::~ChildReaper() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ChildReaper::reap(pid_t pid) {
    {
        std::lock_guard lock(mutex_);
        children_.push_back(pid);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

void ChildReaper::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !children_.empty(); });
        if (children_.empty()) return;
        const pid_t child = children_.front();
        children_.pop_front();
        lock.unlock();
        wait_(child);
        lock.lock();
    }
}

}  // namespace veltrim::platform_runtime
