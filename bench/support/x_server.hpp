#pragma once

// A private X server (Xvfb from scripts/setup, no window manager) for the whole run
// of a window benchmark.

#include <X11/Xlib.h>
#include <signal.h>

#include <string>

#include "processes.hpp"

namespace veltrim::bench {

// A private X server of 1920 x 1200 for the whole run.
class XServer {
  public:
    XServer() {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail("pipe2 failed");
        pid_ = start({"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
                      "-noreset"},
                     {{"PATH", "/usr/local/bin:/usr/bin:/bin"}}, pipe_fds[1]);
        ::close(pipe_fds[1]);
        // A run that is interrupted (Ctrl+C, a time limit) must not leave its X server behind.
        running_ = pid_;
        struct sigaction on_stop{};
        on_stop.sa_handler = [](int signal) {
            ::kill(-running_, SIGKILL);
            ::_exit(128 + signal);
        };
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &on_stop, nullptr);
        // -displayfd: the server writes its display number once it accepts clients.
        std::string number;
        char c;
        while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(pipe_fds[0]);
        if (number.empty()) fail("Xvfb did not start");
        name_ = ":" + number;
        display_ = XOpenDisplay(name_.c_str());
        if (display_ == nullptr) fail("cannot open " + name_);
    }
    ~XServer() {
        XCloseDisplay(display_);
        end(pid_);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& name() const { return name_; }
    Display* display() const { return display_; }

  private:
    static inline volatile sig_atomic_t running_ = 0;
    pid_t pid_ = -1;
    std::string name_;
    Display* display_ = nullptr;
};

}  // namespace veltrim::bench
