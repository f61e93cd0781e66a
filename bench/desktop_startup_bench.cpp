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
#include "support/x_server.hpp"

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

// Whether the account list now shows something: enough pixels of it differ from its corner.
bool account_list_drawn(const XServer& server) {
    XImage* image =
        XGetImage(server.display(), DefaultRootWindow(server.display()), kWindowX + kListX,
                  kWindowY + kListY, kListWidth, kListHeight, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const unsigned long corner = XGetPixel(image, 0, 0);
    int differing = 0;
    for (int y = 0; y < kListHeight; ++y) {
        for (int x = 0; x < kListWidth; ++x) differing += XGetPixel(image, x, y) != corner;
    }
    XDestroyImage(image);
    return differing > kDrawnPixels;
}

// Resident memory, in bytes, of `root` and every process below it. Each process counts
// its share of the pages it shares with others (its proportional set size), so the
// libraries that the UI and web processes all map count once for the tree.
std::size_t resident_tree(pid_t root) {
    std::size_t total = 0;
    for (const pid_t pid : process_tree(root)) {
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
        while (!account_list_drawn(x_server())) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
                fail(program + " ended before its page was drawn");
            if (Clock::now() - started > kLaunchDeadline) {
                end(pid);
                fail(program + " did not draw its page within the deadline");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const Launch measured{std::chrono::duration<double>(Clock::now() - started).count(),
                              resident_tree(pid)};
        end(pid);
        // The next launch must not see this one's picture: wait until the screen is clear.
        const auto cleared = Clock::now();
        while (account_list_drawn(x_server())) {
            if (Clock::now() - cleared > kLaunchDeadline)
                fail("the screen kept the page of " + program);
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
        state.counters["resident_mib"] =
            resident / static_cast<double>(state.iterations()) / (1024.0 * 1024.0);
    }
};

Side program_side{VELTRIM_DESKTOP_PROGRAM};
Side bare_side{VELTRIM_BARE_WINDOW};

void BM_ProgramStartup(benchmark::State& state) {
    program_side.measure(state);
}
void BM_BareWebKitWindow(benchmark::State& state) {
    bare_side.measure(state);
}

// Each side is launched several times and compared by its fastest launch.
BENCHMARK(BM_BareWebKitWindow)
    ->Apply(compare_by_fastest)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7);
BENCHMARK(BM_ProgramStartup)
    ->Apply(compare_by_fastest)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7);

// Answers false when a target is missed.
bool summarise(const RatioReporter& report) {
    bool met = true;
    const auto compare = [&](const char* what, std::optional<double> program,
                             std::optional<double> bare, double target) {
        if (!program || !bare) return;
        std::printf("%s: program %.1f, bare window %.1f\n", what, *program, *bare);
        met = report_ratio(what, *program / *bare, target) && met;
    };
    compare("start-up until the page shows its accounts (ms)",
            report.fastest_time("BM_ProgramStartup"), report.fastest_time("BM_BareWebKitWindow"),
            1.5);
    compare("resident memory at that moment (MiB)",
            report.counter("BM_ProgramStartup", "resident_mib"),
            report.counter("BM_BareWebKitWindow", "resident_mib"), 1.3);
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    const int code = run_and_summarise(argc, argv, summarise);
    for (const Side* side : {&program_side, &bare_side}) fs::remove_all(side->home);
    return code;
}
