// Start-up of the desktop program, veltrim-media, against a bare WebKitGTK window
// (bare_webkit_window) on the same embedded page, both measured in the same run on a
// private X server (Xvfb, no window manager).
//
// A launch counts from the moment it is started until the page has drawn its account
// list on the screen. The program's page draws it once its start-up calls, the
// workbench snapshot first, have been answered by the host; the bare window's page,
// which has no host, draws its sample accounts as soon as its scripts have run. So the
// program's extra time is everything the host adds: its start-up (data folder, app.db,
// runtime check), the configuration thread, the single-instance lock, the bridge and
// the answered calls. Resident memory is the sum over the launched process and the web
// processes it started (proportional set size), taken at that same moment.
//
// Targets: time within 1.5x of the bare window, resident memory within 1.3x.
// Every launch gets the same warm folders as the launches before it (data, caches);
// the first launch of each side creates them and is not counted.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "support/ratio_report.hpp"

namespace {

using namespace veltrim::bench;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kLaunchDeadline = std::chrono::seconds(60);
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1200;
// Both windows are 1440 x 960, centred; the side bar's account list lies in this part of
// the window, empty until the page renders its accounts.
constexpr int kWindowX = (kScreenWidth - 1440) / 2;
constexpr int kWindowY = (kScreenHeight - 960) / 2;
constexpr int kListX = 16;
constexpr int kListY = 400;
constexpr int kListWidth = 180;
constexpr int kListHeight = 200;
// Text and icons of four account rows change far more pixels than this.
constexpr int kDrawnPixels = 500;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// Started in a process group of its own, so that ending it ends the web processes too.
pid_t start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
            int stdout_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    std::vector<char*> args;
    for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (auto& entry : entries) env.push_back(entry.data());
    env.push_back(nullptr);

    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, argv.at(0).c_str(), &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) fail("cannot start " + argv.at(0) + " (scripts/setup installs Xvfb)");
    return pid;
}

void end(pid_t pid) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

fs::path fresh_folder(const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a temporary folder");
    return pattern;
}

// A private X server for the whole run.
class XServer {
public:
    XServer() {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail("pipe2 failed");
        pid_ = start({"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset"},
                     {{"PATH", "/usr/local/bin:/usr/bin:/bin"}}, pipe_fds[1]);
        ::close(pipe_fds[1]);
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

    const std::string& name() const { return name_; }

    // Whether the account list now shows something: enough pixels of it differ from its corner.
    bool account_list_drawn() const {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), kWindowX + kListX, kWindowY + kListY,
                                  kListWidth, kListHeight, AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        const unsigned long corner = XGetPixel(image, 0, 0);
        int differing = 0;
        for (int y = 0; y < kListHeight; ++y) {
            for (int x = 0; x < kListWidth; ++x) differing += XGetPixel(image, x, y) != corner;
        }
        XDestroyImage(image);
        return differing > kDrawnPixels;
    }

private:
    pid_t pid_ = -1;
    std::string name_;
    Display* display_ = nullptr;
};

// Resident memory, in bytes, of `root` and every process below it. Each process counts
// its share of the pages it shares with others (its proportional set size), so the
// libraries that the UI and web processes all map count once for the tree.
std::size_t resident_tree(pid_t root) {
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("PPid:")) parents[std::stoi(name)] = std::stoi(line.substr(5));
        }
    }
    std::set<pid_t> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents) {
            if (tree.contains(parent) && tree.insert(pid).second) grew = true;
        }
    }
    std::size_t total = 0;
    for (const pid_t pid : tree) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string line; std::getline(rollup, line);) {
            if (line.starts_with("Pss:")) total += std::stoull(line.substr(4)) * 1024;
        }
    }
    return total;
}

XServer& x_server() {
    static XServer server;
    return server;
}

// One side of the comparison: a program and the folders its launches share.
struct Side {
    std::string program;
    fs::path home = fresh_folder("startup-bench");
    bool warmed = false;

    std::map<std::string, std::string> environment() const {
        return {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                {"DISPLAY", x_server().name()},
                {"LANG", "C.UTF-8"},
                {"NO_AT_BRIDGE", "1"},
                {"HOME", home},
                {"LOCALAPPDATA", home / "appdata"},
                {"XDG_DATA_HOME", home / "data"},
                {"XDG_CACHE_HOME", home / "cache"},
                {"XDG_CONFIG_HOME", home / "config"},
                {"XDG_RUNTIME_DIR", home / "run"}};
    }

    struct Launch {
        double seconds;
        std::size_t resident;
    };

    Launch launch() {
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
        const auto started = Clock::now();
        const pid_t pid = start({program}, environment());
        while (!x_server().account_list_drawn()) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) fail(program + " ended before its page was drawn");
            if (Clock::now() - started > kLaunchDeadline) {
                end(pid);
                fail(program + " did not draw its page within the deadline");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const Launch measured{std::chrono::duration<double>(Clock::now() - started).count(), resident_tree(pid)};
        end(pid);
        // The next launch must not see this one's picture: wait until the screen is clear.
        const auto cleared = Clock::now();
        while (x_server().account_list_drawn()) {
            if (Clock::now() - cleared > kLaunchDeadline) fail("the screen kept the page of " + program);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return measured;
    }

    void measure(benchmark::State& state) {
        if (!warmed) {
            launch();  // creates the data and cache folders that every counted launch finds
            warmed = true;
        }
        double resident = 0;
        for (auto _ : state) {
            const Launch measured = launch();
            state.SetIterationTime(measured.seconds);
            resident += static_cast<double>(measured.resident);
        }
        state.counters["resident_mib"] = resident / static_cast<double>(state.iterations()) / (1024.0 * 1024.0);
    }
};

Side program_side{VELTRIM_DESKTOP_PROGRAM};
Side bare_side{VELTRIM_BARE_WINDOW};

void BM_ProgramStartup(benchmark::State& state) { program_side.measure(state); }
void BM_BareWebKitWindow(benchmark::State& state) { bare_side.measure(state); }

// Each side is launched several times and compared by its fastest launch.
BENCHMARK(BM_BareWebKitWindow)->Apply(compare_by_fastest)->UseManualTime()->Iterations(1)->Repetitions(7);
BENCHMARK(BM_ProgramStartup)->Apply(compare_by_fastest)->UseManualTime()->Iterations(1)->Repetitions(7);

// Answers false when a target is missed.
bool summarise(const RatioReporter& report) {
    bool met = true;
    const auto compare = [&](const char* what, std::optional<double> program, std::optional<double> bare,
                             double target) {
        if (!program || !bare) return;
        std::printf("%s: program %.1f, bare window %.1f\n", what, *program, *bare);
        met = report_ratio(what, *program / *bare, target) && met;
    };
    compare("start-up until the page shows its accounts (ms)", report.fastest_time("BM_ProgramStartup"),
            report.fastest_time("BM_BareWebKitWindow"), 1.5);
    compare("resident memory at that moment (MiB)", report.counter("BM_ProgramStartup", "resident_mib"),
            report.counter("BM_BareWebKitWindow", "resident_mib"), 1.3);
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    const int code = run_and_summarise(argc, argv, summarise);
    for (const Side* side : {&program_side, &bare_side}) fs::remove_all(side->home);
    return code;
}
