#pragma once

// What the display tests need around the program: child processes with both output
// pipes read together, a private X server (with a window manager where frames and
// focus matter) and the X tools that look at windows. Every wait has a deadline.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "veltrim/testing/hang_deadline.hpp"

namespace veltrim::shell::display_testing {

using Clock = std::chrono::steady_clock;
using Environment = std::map<std::string, std::string>;

inline constexpr std::chrono::seconds patience = veltrim::testing::hang_deadline;

class Process {
  public:
    // Starts argv[0] (looked up on PATH) with exactly `environment`; throws when it
    // cannot be started, naming the program, so a missing tool fails loudly.
    Process(const std::vector<std::string>& argv, const Environment& environment);
    ~Process();  // kills and reaps a process still running
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

    // Reads output until `done` holds; false when the deadline passes first.
    bool wait_until(const std::function<bool()>& done,
                    std::chrono::milliseconds deadline = patience);
    // Reads output until the process ends: its exit code, -signal, or nothing at the deadline.
    std::optional<int> wait_exit(std::chrono::milliseconds deadline = patience);

  private:
    void pump(int timeout_ms);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::optional<int> status_;
    std::string out_;
    std::string err_;
};

// Runs a short tool to its end; throws when it does not end in time. Answers stdout.
std::string run(const std::vector<std::string>& argv, const Environment& environment,
                int* exit_code = nullptr);

// A private X server of 1920 x 1200 on a free display, optionally with openbox.
class XSession {
  public:
    explicit XSession(bool window_manager);
    const std::string& display() const { return display_; }
    Environment environment() const;  // PATH, DISPLAY and a UTF-8 locale

  private:
    std::optional<Process> server_;
    std::optional<Process> window_manager_;
    std::string display_;
};

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Geometry&) const = default;
};

// The X tools, on one session.
class X {
  public:
    explicit X(const XSession& session) : environment_(session.environment()) {}

    // Windows whose name matches the regular expression, visible or not.
    std::vector<unsigned long> windows_named(const std::string& pattern) const;
    std::vector<unsigned long> visible_windows_of(pid_t pid) const;
    // One property as xprop prints it, e.g. `_NET_WM_NAME(UTF8_STRING) = "..."`.
    std::string property(unsigned long window, const std::string& name) const;
    std::optional<unsigned long> active_window() const;
    // The sizes of the window's icons (_NET_WM_ICON), in order.
    std::vector<int> icon_sizes(unsigned long window) const;
    Geometry geometry(unsigned long window) const;
    // The name of the cursor the pointer shows now, as the X server knows it
    // ("left_ptr", "e-resize", ...).
    std::string cursor_name() const;
    void xdotool(const std::vector<std::string>& arguments) const;
    void click(unsigned long window, int x, int y) const;
    // Presses the primary button at `x`, `y` of the window, moves the pointer to `to_x`,
    // `to_y` of the screen and releases it there. The window manager follows the pointer
    // only once it has taken the drag over, so the pointer keeps moving (by one pixel)
    // until `begun` holds or the deadline passes; answers whether it did.
    bool drag(unsigned long window, int x, int y, int to_x, int to_y,
              const std::function<bool()>& begun) const;

  private:
    Environment environment_;
};

// Processes below `ancestor` (children, their children, ...) whose name (as the kernel
// keeps it, at most 15 bytes) is `name`.
std::vector<pid_t> descendants_named(pid_t ancestor, const std::string& name);

// Polls `condition` until it holds or the deadline passes.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds deadline = patience);

}  // namespace veltrim::shell::display_testing
