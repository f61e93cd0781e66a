/*
 * Runs helper programs as children whose standard output and error are read together through poll,
 * and builds on that a private Xvfb server, optionally with openbox, plus wrappers around xdotool,
 * xprop and xwininfo that pick ids and numbers out of what those tools print. Process owns the
 * child and the read ends of both pipes; pump moves whatever is ready into out_ and err_, and
 * wait_until and wait_exit loop on pump until a predicate holds or the child is reaped. run starts
 * a short tool, waits for it and answers its stdout, and each X method builds a command line with
 * the session's environment and parses the text. eventually is the plain polling loop for
 * conditions that involve no pipes, and every loop here stops at a deadline, patience by default.
 */
#include "display_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// After the standard headers: Xlib defines macros (Status, None, ...) that clash with them.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace veltrim::shell::display_testing {

namespace {

// Milliseconds left, truncated, and clamped at zero: poll treats a negative timeout as waiting
// forever, so a passed deadline must become 0, which makes poll return at once.
int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Words joined by single spaces for error messages, e.g. {"xprop", "-root"} gives "xprop -root";
// the separator goes in only once out is non-empty.
std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
    return out;
}

}  // namespace

// Both pipes are made close-on-exec so their ends never leak into this or any later child; the
// file actions dup2 the write ends onto the child's stdout and stderr (dup2 clears close-on-exec
// on the copy) and give it /dev/null as stdin, so a tool never waits for input.
Process::Process(const std::vector<std::string>& argv, const Environment& environment) {
    std::array<int, 2> out{};
    std::array<int, 2> err{};
    if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    // env_text owns the NAME=value strings and env points into them; env is filled only after
    // env_text is complete, since a later push_back could move the strings and leave those
    // pointers dangling.
    std::vector<std::string> env_text;
    for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
    std::vector<char*> args;
    for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (auto& entry : env_text) env.push_back(entry.data());
    env.push_back(nullptr);

    // PATH of the child's environment decides where the program is found.
    const auto path = environment.find("PATH");
    // posix_spawn does no PATH search, so the child's own PATH is searched here: a name without a
    // slash becomes the first folder/name that is executable, e.g. xprop becomes /usr/bin/xprop
    // when /usr/local/bin has none; with no match the bare name is tried relative to the working
    // directory.
    std::string program = argv.at(0);
    if (program.find('/') == std::string::npos && path != environment.end()) {
        std::istringstream folders(path->second);
        for (std::string folder; std::getline(folders, folder, ':');) {
            if (::access((folder + "/" + program).c_str(), X_OK) == 0) {
                program = folder + "/" + program;
                break;
            }
        }
    }
    // posix_spawn answers an error number instead of setting errno, which is why strerror gets
    // failed.
    const int failed =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // The write ends were closed just above: while this process held a writer, read would never
    // return 0 and pump could never mark a pipe finished.
    out_fd_ = out[0];
    err_fd_ = err[0];
    // A constructor that throws runs no destructor, so the read ends are closed by hand before
    // throwing.
    if (failed != 0) {
        ::close(out_fd_);
        ::close(err_fd_);
        throw std::runtime_error("cannot start " + argv.at(0) + ": " + std::strerror(failed) +
                                 " (scripts/setup installs every tool the tests need)");
    }
}

// Only a child whose exit wait_exit never saw is killed and reaped, so no stray process or zombie
// outlives the object; a reaped child's pid is left alone because it may already belong to another
// process.
Process::~Process() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    for (const int fd : {out_fd_, err_fd_}) {
        if (fd >= 0) ::close(fd);
    }
}

// Waits up to timeout_ms, then reads at most one 64 KiB chunk from each ready pipe, so a busy
// stdout cannot starve stderr. A pipe at end of file is closed and set to -1, and poll ignores
// negative descriptors; a failed read leaves the pipe open for the next call.
void Process::pump(int timeout_ms) {
    std::array<pollfd, 2> fds{{{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), timeout_ms) <= 0) return;
    std::array<char, 65536> buffer{};
    for (auto [fd, text] : {std::pair{&out_fd_, &out_}, std::pair{&err_fd_, &err_}}) {
        // The pollfd entry that belongs to the descriptor the pair points at.
        const auto& polled = fds[fd == &out_fd_ ? 0 : 1];
        if (*fd < 0 || polled.revents == 0) continue;
        const ssize_t got = ::read(*fd, buffer.data(), buffer.size());
        if (got > 0) {
            text->append(buffer.data(), static_cast<std::size_t>(got));
        } else if (got == 0) {
            ::close(*fd);  // end of output; poll skips it from now on
            *fd = -1;
        }
    }
}

// done is checked before every pump, and each poll lasts at most 20 ms, so a predicate that looks
// at more than the pipes (such as waitpid) is rechecked often; done holding on the check that
// meets the deadline still counts as success.
bool Process::wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    while (!done()) {
        if (Clock::now() >= until) return false;
        pump(std::min(remaining_ms(until), 20));
    }
    return true;
}

// The child is reaped with WNOHANG inside the wait_until predicate, so its pipes keep being
// drained while waiting and a child blocked on a full pipe can still finish. The status is the
// exit code, or the signal negated, e.g. -9 after SIGKILL.
std::optional<int> Process::wait_exit(std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    wait_until(
        [this] {
            int status = 0;
            if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            return status_.has_value();
        },
        deadline);
    // What it wrote last, up to the end of both pipes.
    while (status_ && (out_fd_ >= 0 || err_fd_ >= 0) && Clock::now() < until)
        pump(remaining_ms(until));
    return status_;
}

// With exit_code given, any code is stored and accepted, for tools whose nonzero code is an
// answer; without it a nonzero code throws with the tool's stderr. Not ending before the deadline
// throws either way.
std::string run(const std::vector<std::string>& argv, const Environment& environment,
                int* exit_code) {
    Process tool(argv, environment);
    const auto code = tool.wait_exit();
    if (!code) throw std::runtime_error(join(argv) + " did not end");
    if (exit_code != nullptr) {
        *exit_code = *code;
    } else if (*code != 0) {
        throw std::runtime_error(join(argv) + " failed: " + tool.err());
    }
    return tool.out();
}

// -noreset keeps the server from resetting when its last client disconnects, and -nolisten tcp
// keeps it off the network; its only environment is a fixed PATH.
XSession::XSession(bool window_manager) {
    const Environment base{{"PATH", "/usr/local/bin:/usr/bin:/bin"}};
    // -displayfd 1: the server picks a free display and writes its number on stdout.
    server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                                             "1920x1200x24", "-nolisten", "tcp", "-noreset"},
                    base);
    // Waits for the newline that ends the display number, so a partly written number is never
    // taken.
    if (!server_->wait_until([this] { return server_->out().find('\n') != std::string::npos; })) {
        throw std::runtime_error("Xvfb did not start: " + server_->err());
    }
    // Named first: ":" + a temporary string draws g++ 12's false -Wrestrict at -O3.
    const std::string number = server_->out().substr(0, server_->out().find('\n'));
    // e.g. output "99\n" gives display ":99".
    display_ = ":" + number;
    if (!window_manager) return;

    // An EWMH window manager sets _NET_SUPPORTING_WM_CHECK on the root window, and xprop then
    // prints a window id; the exit code is captured so a failed xprop counts as not ready yet
    // instead of throwing.
    window_manager_.emplace(std::vector<std::string>{"openbox", "--sm-disable"}, environment());
    if (!eventually([&] {
            int code = 0;
            return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, environment(), &code)
                       .find("window id") != std::string::npos;
        })) {
        throw std::runtime_error("openbox did not start: " + window_manager_->err());
    }
}

Environment XSession::environment() const {
    // A UTF-8 locale, so that the tools print and match the window's Chinese title as it is.
    return {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"DISPLAY", display_}, {"LANG", "C.UTF-8"}};
}

namespace {

// One decimal id per non-empty line, as xdotool search prints them; empty output gives no ids, and
// a line that is not a number makes stoul throw.
std::vector<unsigned long> window_ids(const std::string& text) {
    std::vector<unsigned long> ids;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) ids.push_back(std::stoul(line));
    }
    return ids;
}

}  // namespace

// Because run gets an exit code, a search that finds nothing does not throw and yields an empty
// list.
std::vector<unsigned long> X::windows_named(const std::string& pattern) const {
    int code = 0;  // 1 when nothing matches
    return window_ids(run({"xdotool", "search", "--name", pattern}, environment_, &code));
}

// --onlyvisible keeps to windows that are shown, which skips a process's hidden helper windows;
// the exit code is captured so that no window is an empty list.
std::vector<unsigned long> X::visible_windows_of(pid_t pid) const {
    int code = 0;
    return window_ids(run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)},
                          environment_, &code));
}

// Trailing newlines are removed so the answer compares equal to a single xprop line.
std::string X::property(unsigned long window, const std::string& name) const {
    std::string text = run({"xprop", "-id", std::to_string(window), name}, environment_);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// xprop prints the id after "# ", e.g. "# 0x1a00003"; parsing starts at "0x", which base 16
// accepts, giving 27262979. Without that mark, such as when no window is active, nothing is
// answered.
std::optional<unsigned long> X::active_window() const {
    const std::string text = run({"xprop", "-root", "_NET_ACTIVE_WINDOW"}, environment_);
    const auto mark = text.find("# 0x");
    if (mark == std::string::npos) return std::nullopt;
    return std::stoul(text.substr(mark + 2), nullptr, 16);
}

namespace {

// The number right after each `label` in the text, in order.
std::vector<int> numbers_after(const std::string& text, const std::string& label) {
    // Searching again from at + 1 finds every occurrence; stoi skips leading spaces and stops at
    // the first non-digit, so "Width:    1440" gives 1440, and it throws when no number follows.
    std::vector<int> numbers;
    for (auto at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
        numbers.push_back(std::stoi(text.substr(at + label.size())));
    }
    return numbers;
}

}  // namespace

// A huge -len makes xprop print the whole property instead of cutting it short; each icon appears
// as "Icon (W x H):", so "Icon (16 x 16):" contributes 16.
std::vector<int> X::icon_sizes(unsigned long window) const {
    return numbers_after(
        run({"xprop", "-len", "100000000", "-id", std::to_string(window), "_NET_WM_ICON"},
            environment_),
        "Icon (");
}

// Each label must appear exactly once in xwininfo's output, with its colon; the absolute fields
// give the position on the screen, not within a parent.
Geometry X::geometry(unsigned long window) const {
    const std::string text = run({"xwininfo", "-id", std::to_string(window)}, environment_);
    auto field = [&](const std::string& label) {
        const auto numbers = numbers_after(text, label + ":");
        if (numbers.size() != 1) throw std::runtime_error("xwininfo without one " + label);
        return numbers.front();
    };
    return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
            field("Height")};
}

// Asks the server directly through XFixes, on a connection opened and closed for this call; a
// cursor with no name gives the empty text.
std::string X::cursor_name() const {
    Display* display = XOpenDisplay(environment_.at("DISPLAY").c_str());
    if (display == nullptr)
        throw std::runtime_error("cannot open display " + environment_.at("DISPLAY"));
    XFixesCursorImage* cursor = XFixesGetCursorImage(display);
    const std::string name = cursor != nullptr && cursor->name != nullptr ? cursor->name : "";
    if (cursor != nullptr) XFree(cursor);
    XCloseDisplay(display);
    return name;
}

void X::xdotool(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    run(argv, environment_);
}

// --window makes x and y relative to the window; button 1 is the primary one.
void X::click(unsigned long window, int x, int y) const {
    xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y),
             "click", "1"});
}

// jitter alternates 0 and 1, so each move goes to to_x or to_x + 1 and always changes the
// position; the last move goes to the exact target before the release, so where it is dropped does
// not depend on how many moves were made.
bool X::drag(unsigned long window, int x, int y, int to_x, int to_y,
             const std::function<bool()>& begun) const {
    xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y),
             "mousedown", "1"});
    int jitter = 0;
    const bool followed = eventually([&] {
        jitter ^= 1;
        xdotool({"mousemove", std::to_string(to_x + jitter), std::to_string(to_y)});
        return begun();
    });
    xdotool({"mousemove", std::to_string(to_x), std::to_string(to_y), "mouseup", "1"});
    return followed;
}

// The name is taken between the first '(' and the last ')', since a name may itself hold spaces or
// ')'; the state and then the parent follow ") ". A process that ends between the listing and the
// read gives no line and is skipped.
std::vector<pid_t> descendants_named(pid_t ancestor, const std::string& name) {
    // Every process with its parent and name, from /proc/<pid>/stat: "pid (name) state ppid ...".
    std::map<pid_t, std::pair<pid_t, std::string>> processes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string id = entry.path().filename();
        if (id.empty() ||
            !std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        processes[std::stoi(id)] = {parent, line.substr(open + 1, close - open - 1)};
    }
    std::vector<pid_t> found;
    for (const auto& [pid, process] : processes) {
        if (process.second != name) continue;
        // Walks up the parent chain until it meets ancestor, reaches pid 1, or finds a parent not
        // in the map (0 then ends the loop); count is checked before indexing so the walk inserts
        // nothing.
        for (pid_t up = process.first; up > 1; up = processes.count(up) ? processes[up].first : 0) {
            if (up == ancestor) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// The condition is checked at least once, and between checks the thread only yields instead of
// sleeping, so it is rechecked as soon as it can be; false only when it still fails once the
// deadline has passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    while (!condition()) {
        if (Clock::now() >= until) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace veltrim::shell::display_testing
