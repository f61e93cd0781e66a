/*
 * Tests run_child, which runs a program by path with a deadline and returns its exit status and
 * both output streams; also spawn_detached with kill_process_group, and fmt_exit_status. The cases
 * cover draining both streams at once, passing arguments exactly, reporting a signal, doing no
 * PATH lookup, killing and reaping at the deadline, not waiting for background processes that hold
 * the streams open, passing on no stray descriptors, and dying with the host. Most cases then
 * check that the test process has no child left.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "veltrim/platform-runtime/child_process.hpp"
#include "veltrim/testing/hang_deadline.hpp"
#include "veltrim/testing/processes.hpp"
#include "veltrim/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace veltrim::platform_runtime;
using namespace std::chrono_literals;
using veltrim::testing::eventually;
using veltrim::testing::process_ended;
using veltrim::testing::TempDir;

namespace {

// After a run the test process must have no child left, not even a zombie.
bool no_children_left() {
    // waitpid gives -1 with ECHILD only when no child exists at all, running or zombie; a child
    // still running gives 0.
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace

TEST(RunChild, ReadsBothStreamsTogether) {
    // A megabyte on standard error before standard output: reading one stream to its
    // end first would leave the child blocked on the other.
    const auto run = run_child(
        {"/bin/sh", "-c", "head -c 1048576 /dev/zero >&2; head -c 1048577 /dev/zero; exit 3"},
        veltrim::testing::hang_deadline);
    ASSERT_TRUE(run) << run.error().error.message();
    EXPECT_EQ(run->status, (ExitStatus{ExitStatus::Kind::Exited, 3}));
    EXPECT_EQ(run->out.size(), 1048577u);
    EXPECT_EQ(run->err.size(), 1048576u);
    EXPECT_TRUE(no_children_left());
}

TEST(RunChild, PassesArgumentsUntouchedAndReportsASignal) {
    const auto echoed =
        run_child({"/bin/sh", "-c", "printf '%s|' \"$@\"", "sh", "a b", "\"q\"", "$HOME", ""},
                  veltrim::testing::hang_deadline);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->out, "a b|\"q\"|$HOME||");
    EXPECT_TRUE(echoed->status.success());

    const auto killed = run_child({"/bin/sh", "-c", "kill -9 $$"}, veltrim::testing::hang_deadline);
    ASSERT_TRUE(killed);
    // The shell killed itself with SIGKILL, so the status is Signalled with 9.
    EXPECT_EQ(killed->status, (ExitStatus{ExitStatus::Kind::Signalled, 9}));
    EXPECT_FALSE(killed->status.success());
}

TEST(RunChild, ProgramIsAPathNeverLookedUpOnPath) {
    // A bare name like "sh" fails with the same error as a missing path.
    for (const char* program : {"/nonexistent/python.exe", "sh"}) {
        SCOPED_TRACE(program);
        const auto run = run_child({program, "-c", "true"}, veltrim::testing::hang_deadline);
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error().kind, ChildError::Kind::System);
        EXPECT_EQ(run.error().error.message(), "No such file or directory");
    }
}

TEST(RunChild, KillsAndReapsAChildStillRunningAtTheDeadline) {
    const auto started = std::chrono::steady_clock::now();
    // exec makes the sleep the child itself, so the process killed at the deadline is the sleeper;
    // the 30 s bound only catches a run that waited for it.
    const auto run = run_child({"/bin/sh", "-c", "echo started; exec sleep 60"}, 300ms);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, ChildError::Kind::DeadlineExceeded);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_TRUE(no_children_left());
}

TEST(RunChild, DoesNotWaitForWhatTheChildLeftRunning) {
    // The background sleep keeps both streams open long after the child has exited; a
    // run that waited for it would pass its deadline, which must therefore stay short.
    const auto run = run_child({"/bin/sh", "-c", "sleep 60 & echo $!"}, 30s);
    ASSERT_TRUE(run) << run.error().error.message();
    EXPECT_TRUE(run->status.success());
    // The shell printed the sleeper's pid, which is killed so it does not outlive the test.
    const pid_t sleeper = std::stoi(run->out);
    ::kill(sleeper, SIGKILL);
    // The sleeper was the shell's child, not the test's, so this only checks that the shell was
    // reaped.
    EXPECT_TRUE(no_children_left());
}

TEST(RunChild, ChildInheritsNoDescriptorOfTheHost) {
    // A descriptor some other library opened without close-on-exec.
    int leaked[2];
    // A pipe opened without close-on-exec, so only run_child itself can keep it from the child.
    ASSERT_EQ(::pipe(leaked), 0);
    const auto run =
        run_child({"/bin/sh", "-c", "ls /proc/$$/fd"}, veltrim::testing::hang_deadline);
    ::close(leaked[0]);
    ::close(leaked[1]);
    ASSERT_TRUE(run);
    std::set<std::string> seen;
    std::istringstream lines(run->out);
    for (std::string line; std::getline(lines, line);) seen.insert(line);
    // $$ is the shell, so the listing is the shell's own descriptors, without the one ls opens to
    // read them.
    EXPECT_EQ(seen, (std::set<std::string>{"0", "1", "2"}));
}

TEST(RunChild, AChildDiesWithTheHost) {
    TempDir dir;
    const fs::path pid_file = dir / "child pid";
    // A host of its own, killed while its child runs.
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        (void)run_child({"/bin/sh", "-c", "echo $$ > \"$1\"; exec sleep 60", "sh", pid_file},
                        veltrim::testing::hang_deadline);
        ::_exit(0);
    }
    std::string child_text;
    const bool started = eventually([&] {
        std::ifstream(pid_file) >> child_text;
        return !child_text.empty();
    });
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    // The assert comes after the host has been killed and reaped, so a failure still leaves no
    // host behind.
    ASSERT_TRUE(started);
    const pid_t child = std::stoi(child_text);
    // SIGKILL runs no code in the host, so the child's end can only come from how it was started.
    EXPECT_TRUE(eventually([&] { return process_ended(child); }));
    if (!process_ended(child)) ::kill(child, SIGKILL);
}

TEST(ExitStatusText, CodesAndSignals) {
    EXPECT_EQ(fmt_exit_status({ExitStatus::Kind::Exited, 0}), "exit code: 0");
    EXPECT_EQ(fmt_exit_status({ExitStatus::Kind::Exited, 3}), "exit code: 3");
    // This code is printed as eight hex digits, not as a negative decimal.
    EXPECT_EQ(fmt_exit_status({ExitStatus::Kind::Exited, static_cast<int>(0xC0000005u)}),
              "exit code: 0xc0000005");
    EXPECT_EQ(fmt_exit_status({ExitStatus::Kind::Signalled, 9}), "signal: 9");
}

TEST(DetachedChild, RunsInItsOwnGroupOnNullStreamsAndDiesWithIt) {
    TempDir dir;
    const fs::path pid_file = dir / "sleeper pid";
    const auto leader =
        spawn_detached({"/bin/sh", "-c", "sleep 60 & echo $! > \"$1\"; wait", "sh", pid_file});
    ASSERT_TRUE(leader) << leader.error().message();
    EXPECT_EQ(::getpgid(*leader), *leader);
    for (const char* stream : {"0", "1", "2"}) {
        // All three standard streams of the leader point to /dev/null.
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*leader) + "/fd/" + stream),
                  "/dev/null");
    }
    std::string sleeper_text;
    ASSERT_TRUE(eventually([&] {
        std::ifstream(pid_file) >> sleeper_text;
        return !sleeper_text.empty();
    }));
    const pid_t sleeper = std::stoi(sleeper_text);

    // Killing the group also ends the grandchild, which a signal to the leader alone would miss.
    ASSERT_TRUE(kill_process_group(*leader));
    EXPECT_TRUE(no_children_left());
    EXPECT_TRUE(eventually([&] { return process_ended(sleeper); }));
    EXPECT_TRUE(kill_process_group(*leader)) << "a group already gone counts as killed";
}
