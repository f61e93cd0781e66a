// The real window under a private X server: the demo program runs the window layer
// with a fake host on the test page (tests/page), reports what the page saw on its
// standard output, and the tests look at the window with the X tools.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "display_support.hpp"
#include "veltrim/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace veltrim::shell::display_testing;
using ::testing::HasSubstr;
using veltrim::testing::TempDir;

namespace {

// The exact title the window must carry; windows_named anchors it with ^ and $, and it is compared
// against _NET_WM_NAME in UTF-8.
const std::string title = "栖禾掌柜 · 账号运营";

// Where the test page puts things, in window coordinates.
struct Point {
    // Offsets inside the window; click takes them with --window, while drag targets add centred.x
    // and centred.y to make them screen coordinates.
    int x;
    int y;
};
constexpr Point title_bar{200, 20};
constexpr Point minimize_button{430, 20};
constexpr Point maximize_button{510, 20};
constexpr Point close_button{590, 20};
constexpr Point file_link{50, 115};
constexpr Point foreign_link{130, 115};
constexpr Point popup_link{210, 115};
constexpr Point report_button{50, 215};
constexpr Point parts_button{130, 215};

// 1440 x 960 centred on 1920 x 1200 leaves (1920 - 1440) / 2 = 240 and (1200 - 960) / 2 = 120.
constexpr Geometry centred{240, 120, 1440, 960};  // on the 1920 x 1200 screen
constexpr Geometry full_screen{0, 0, 1920, 1200};

// What the test page reports once it has tried the bridge (see tests/page/test.js).
const std::string loaded_report =
    R"(report {"loaded":{"bridge":["core"],)"
    R"("echo":{"value":{"text":"栖禾 \"掌柜\"","list":[1,2.5,null]}},)"
    R"("fromWorker":{"value":{"n":1}},)"
    R"("noArgs":{"value":{}},)"
    R"("rejected":{"error":"失败：\"原因\""},)"
    R"("unknown":{"error":"Command Echo not found"},)"
    R"("updater":{"error":"Command plugin:updater|check not allowed by ACL"},)"
    R"("abandoned":{"error":"Command drop ended without an answer"},)"
    R"("missingFile":404,)"
    R"("scriptType":"text/javascript; charset=utf-8"}})";

// Splits on newlines; a final newline adds no empty line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Counts whole lines equal to line, so a report printed again after a reload counts twice.
std::size_t count_lines(const Process& process, const std::string& line) {
    const auto all = lines(process.out());
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
}

// One launch of the program: its own runtime folder and its own data folders (the
// data folder holds the single-instance lock), unless it is meant to meet another
// launch.
class Launch {
  public:
    // Without a session the program gets only a PATH and no DISPLAY. The runtime folder is made
    // 0700 because XDG_RUNTIME_DIR must be private to its owner. Entries in extra come last and
    // override the ones set before, and two launches given the same home share a data folder, and
    // with it the single-instance lock.
    Launch(const XSession* session, const fs::path& home, const Environment& extra = {},
           const std::vector<std::string>& arguments = {}) {
        Environment environment =
            session ? session->environment() : Environment{{"PATH", "/usr/bin:/bin"}};
        for (const char* folder : {"run", "data", "cache", "config"})
            fs::create_directories(home / folder);
        ::chmod((home / "run").c_str(), 0700);
        environment["HOME"] = home;
        environment["XDG_RUNTIME_DIR"] = home / "run";
        environment["XDG_DATA_HOME"] = home / "data";
        environment["XDG_CACHE_HOME"] = home / "cache";
        environment["XDG_CONFIG_HOME"] = home / "config";
        // Keeps GTK's accessibility bridge from starting.
        environment["NO_AT_BRIDGE"] = "1";
        // A sanitizer build's settings reach the program under test.
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) environment[name] = value;
        }
        for (const auto& [name, value] : extra) environment[name] = value;
        // The demo program's path, from the VELTRIM_SHELL_DEMO macro, followed by the test's
        // arguments.
        std::vector<std::string> argv{VELTRIM_SHELL_DEMO};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        process.emplace(argv, environment);
    }

    // Exactly one report: a page that has already loaded twice is not taken as freshly loaded.
    bool page_loaded() {
        return process->wait_until([this] { return count_lines(*process, loaded_report) == 1; });
    }

    std::optional<Process> process;
};

// Each test gets its own X server with openbox and its own home. Launch objects in a test body end
// first, which kills the program while its X server is still there; then x_, session_ and home_ go
// in reverse order of declaration.
class ShellWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        session_.emplace(true);
        x_.emplace(*session_);
    }

    // Starts the program and waits until its page has loaded and its window is found.
    unsigned long open(Launch& launch) {
        // The program's output goes into the failure message. The window must be the program's
        // only visible one; 0 comes back when none was found, which callers check with ASSERT_NE.
        EXPECT_TRUE(launch.page_loaded()) << launch.process->out() << launch.process->err();
        std::vector<unsigned long> mine;
        EXPECT_TRUE(eventually([&] {
            mine = x_->visible_windows_of(launch.process->pid());
            return mine.size() == 1;
        }));
        return mine.empty() ? 0 : mine.front();
    }

    // A click on the page's report button reaches the page and is the first it has counted
    // since it was loaded.
    void expect_first_report_click(Launch& launch, unsigned long window) {
        // Used after drags, link clicks and a hand-over: had any of them reloaded the page, the
        // expected line would not be the only one.
        x_->click(window, report_button.x, report_button.y);
        expect_window_line(launch, R"(report {"clicks":1,"href":"veltrim://localhost/index.html"})",
                           1);
    }

    // Waits for exactly times copies, so times 2 waits for a second line instead of being met by
    // the first.
    void expect_window_line(Launch& launch, const std::string& line, std::size_t times) {
        EXPECT_TRUE(launch.process->wait_until([&] {
            return count_lines(*launch.process, line) == times;
        })) << launch.process->out();
    }

    TempDir home_{"veltrim-shell"};
    std::optional<XSession> session_;
    std::optional<X> x_;
};

}  // namespace

TEST_F(ShellWindow, OpensCentredFramelessAtItsSizeWithItsIconOnThePage) {
    Launch launch(&*session_, home_.path());
    const unsigned long window = open(launch);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(lines(launch.process->out()).front(), loaded_report);

    EXPECT_EQ(x_->windows_named("^" + title + "$"), std::vector<unsigned long>{window});
    EXPECT_EQ(x_->property(window, "_NET_WM_NAME"),
              "_NET_WM_NAME(UTF8_STRING) = \"" + title + "\"");
    EXPECT_TRUE(eventually([&] { return x_->geometry(window) == centred; }));
    EXPECT_EQ(x_->property(window, "_NET_FRAME_EXTENTS"),
              "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0");
    // Motif hints with flags 0x2 set only the decorations field, and decorations 0 asks the window
    // manager for no frame, which matches the zero frame extents above.
    EXPECT_EQ(x_->property(window, "_MOTIF_WM_HINTS"),
              "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0, 0x0, 0x0");
    EXPECT_THAT(x_->property(window, "WM_NORMAL_HINTS"),
                HasSubstr("program specified minimum size: 1120 by 720"));
    EXPECT_EQ(x_->icon_sizes(window), (std::vector<int>{16, 24, 32, 48, 64, 256}));

    // 800 x 600 is below the minimum from WM_NORMAL_HINTS, so the window manager stops at 1120 x
    // 720.
    x_->xdotool({"windowsize", std::to_string(window), "800", "600"});
    EXPECT_TRUE(eventually([&] {
        const Geometry now = x_->geometry(window);
        return now.width == 1120 && now.height == 720;
    })) << "the window cannot be made smaller than its minimum";
}

// The logged maximized value is the state before the click: the first click maximizes and logs
// false, the second restores and logs true, the third logs false again (hence 2), and minimizing
// the maximized window logs true.
TEST_F(ShellWindow, MaximizeTogglesAndMinimizeIconifies) {
    Launch launch(&*session_, home_.path());
    const unsigned long window = open(launch);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(eventually([&] { return x_->geometry(window) == centred; }));

    const std::string maximized_state =
        "_NET_WM_STATE(ATOM) = _NET_WM_STATE_MAXIMIZED_VERT, _NET_WM_STATE_MAXIMIZED_HORZ";
    x_->click(window, maximize_button.x, maximize_button.y);
    EXPECT_TRUE(eventually([&] { return x_->geometry(window) == full_screen; }));
    EXPECT_EQ(x_->property(window, "_NET_WM_STATE"), maximized_state);
    expect_window_line(launch, "window_maximize maximized=false", 1);

    x_->click(window, maximize_button.x, maximize_button.y);
    EXPECT_TRUE(eventually([&] { return x_->geometry(window) == centred; }));
    expect_window_line(launch, "window_maximize maximized=true", 1);

    x_->click(window, maximize_button.x, maximize_button.y);
    EXPECT_TRUE(eventually([&] { return x_->geometry(window) == full_screen; }));
    expect_window_line(launch, "window_maximize maximized=false", 2);

    x_->click(window, minimize_button.x, minimize_button.y);
    EXPECT_TRUE(eventually([&] {
        return x_->property(window, "WM_STATE").find("window state: Iconic") != std::string::npos;
    }));
    expect_window_line(launch, "window_minimize maximized=true", 1);
}

// stdout must hold exactly the load report and the close line, nothing more.
TEST_F(ShellWindow, CloseButtonEndsTheProgramWithExitCodeZero) {
    Launch launch(&*session_, home_.path());
    const unsigned long window = open(launch);
    ASSERT_NE(window, 0u);
    x_->click(window, close_button.x, close_button.y);
    EXPECT_EQ(launch.process->wait_exit(), 0) << launch.process->err();
    EXPECT_EQ(lines(launch.process->out()),
              (std::vector<std::string>{loaded_report, "window_close maximized=false"}));
}

// The oversized entry carries the same refusal text that the CallsInParts tests expect, and after
// shows that a call made once that refusal has happened still comes back.
TEST_F(ShellWindow,
       ArgumentsInPiecesReachTheHostAsOneTextAndAFailedOrOversizedCallLeavesNothingBehind) {
    Launch launch(&*session_, home_.path());
    const unsigned long window = open(launch);
    ASSERT_NE(window, 0u);
    x_->click(window, parts_button.x, parts_button.y);
    expect_window_line(
        launch,
        R"(report {"parts":{"echo":{"name":"栖禾 \"掌柜\"","same":true},"failing":"读取失败",)"
        R"("oversized":"call arguments longer than 139816308 bytes are refused",)"
        R"("after":"栖禾 \"掌柜\""}})",
        1);
}

// The target is 100 px right and 50 px down of where the press lands on the screen, so the window
// moves from 240, 120 to 340, 170 at the same size; begun holds once x has left 240.
TEST_F(ShellWindow, TitleBarMovesTheFramelessWindow) {
    Launch launch(&*session_, home_.path());
    const unsigned long window = open(launch);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(eventually([&] { return x_->geometry(window) == centred; }));

    EXPECT_TRUE(x_->drag(window, title_bar.x, title_bar.y, centred.x + title_bar.x + 100,
                         centred.y + title_bar.y + 50,
                         [&] { return x_->geometry(window).x != centred.x; }));
    EXPECT_TRUE(eventually([&] { return x_->geometry(window) == Geometry{340, 170, 1440, 960}; }));

    expect_first_report_click(launch, window);
}

// Points are window coordinates: 1438 lies 2 px inside the right edge of the 1440 px width, 958
// inside the bottom of 960, 2, 2 at the top-left corner, and 720, 480 in the middle, where the
// page's own cursor shows.
TEST_F(ShellWindow, ItsOwnBorderResizesItFromEdgesAndCornersDownToItsMinimum) {
    Launch launch(&*session_, home_.path());
    const unsigned long window = open(launch);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(eventually([&] { return x_->geometry(window) == centred; }));

    // The pointer shows the direction on the border, and the page's own cursor inside it.
    const std::vector<std::tuple<int, int, std::string>> cursors = {
        {1438, 480, "e-resize"}, {1438, 958, "se-resize"}, {720, 958, "s-resize"},
        {2, 2, "nw-resize"},     {720, 480, "left_ptr"},   {3, 480, "w-resize"},
    };
    for (const auto& [x, y, name] : cursors) {
        x_->xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x),
                     std::to_string(y)});
        EXPECT_TRUE(eventually([&] { return x_->cursor_name() == name; }))
            << x << ", " << y << ": " << x_->cursor_name();
    }

    // The right edge, halfway down, 100 pixels further right.
    const int right = centred.width - 2;
    // The press is at 1438, 480 of the window, screen 1678; the target 1778 widens the window by
    // 100 to 1540.
    EXPECT_TRUE(x_->drag(window, right, 480, centred.x + right + 100, centred.y + 480,
                         [&] { return x_->geometry(window).width != centred.width; }));
    EXPECT_TRUE(eventually([&] { return x_->geometry(window) == Geometry{240, 120, 1540, 960}; }));

    // The bottom-right corner, far up and to the left: the window stops at 1120 x 720.
    EXPECT_TRUE(x_->drag(window, 1540 - 2, 960 - 2, centred.x + 300, centred.y + 200,
                         [&] { return x_->geometry(window).height != 960; }));
    EXPECT_TRUE(eventually([&] { return x_->geometry(window) == Geometry{240, 120, 1120, 720}; }));

    // Inside the border the page has the pointer as before.
    expect_first_report_click(launch, window);
}

TEST_F(ShellWindow, APageWhoseProcessEndsIsLoadedAgainOnceThenAMessageClosesTheProgram) {
    Launch launch(&*session_, home_.path());
    const unsigned long window = open(launch);
    ASSERT_NE(window, 0u);
    // The kernel keeps 15 bytes of a name, so WebKitWebProcess is listed as WebKitWebProces; 0
    // unless exactly one is found.
    const auto web_process = [&] {
        const auto found = descendants_named(launch.process->pid(), "WebKitWebProces");
        return found.size() == 1 ? found.front() : 0;
    };
    const pid_t first = web_process();
    ASSERT_NE(first, 0);

    // Killed once: the page is loaded again in a new process and tries the bridge as before.
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    EXPECT_TRUE(launch.process->wait_until([&] {
        return count_lines(*launch.process, loaded_report) == 2;
    })) << launch.process->out()
        << launch.process->err();
    pid_t second = 0;
    // Waits for a pid other than the killed one, which can still be listed until it is reaped.
    ASSERT_TRUE(eventually([&] { return (second = web_process()) != 0 && second != first; }));

    // Killed again soon after it is back: the window goes and a message takes its place.
    ASSERT_EQ(::kill(second, SIGKILL), 0);
    unsigned long message = 0;
    // The message is the program's only visible window, and it must not be the page's window.
    ASSERT_TRUE(eventually([&] {
        const auto shown = x_->visible_windows_of(launch.process->pid());
        message = shown.size() == 1 ? shown.front() : 0;
        return message != 0 && message != window;
    }));
    EXPECT_EQ(x_->property(message, "_NET_WM_NAME"), "_NET_WM_NAME(UTF8_STRING) = \"栖禾掌柜\"");
    EXPECT_TRUE(eventually([&] { return x_->active_window() == message; }));

    // A second launch raises the message, never the dead page's window.
    TempDir other_home("veltrim-shell-other");
    // The other launch has its own home and so runs on its own, taking the focus; the launch in
    // the first home then hands over, exits 0, and the focus must come back to the message.
    Launch other(&*session_, other_home.path());
    const unsigned long other_window = open(other);
    ASSERT_TRUE(eventually([&] { return x_->active_window() == other_window; }));
    Launch again(&*session_, home_.path());
    EXPECT_EQ(again.process->wait_exit(), 0) << again.process->err();
    EXPECT_TRUE(eventually([&] { return x_->active_window() == message; }));
    EXPECT_EQ(x_->visible_windows_of(launch.process->pid()), std::vector<unsigned long>{message});

    // Closing the message ends the program, with 1: it did not end as the owner asked.
    run({"wmctrl", "-i", "-c", std::to_string(message)}, session_->environment());
    EXPECT_EQ(launch.process->wait_exit(), 1) << launch.process->err();
    EXPECT_EQ(count_lines(*launch.process, loaded_report), 2u);
}

// After clicking all three links the page has still loaded once, counts its first report click,
// and has no window besides its own.
TEST_F(ShellWindow, PageNeverLeavesItsOriginNorOpensWindows) {
    Launch launch(&*session_, home_.path());
    const unsigned long window = open(launch);
    ASSERT_NE(window, 0u);
    for (const Point link : {file_link, foreign_link, popup_link})
        x_->click(window, link.x, link.y);
    expect_first_report_click(launch, window);
    EXPECT_EQ(count_lines(*launch.process, loaded_report), 1u);
    EXPECT_EQ(x_->visible_windows_of(launch.process->pid()), std::vector<unsigned long>{window});
}

TEST_F(ShellWindow, SecondLaunchHandsOverExitsZeroAndTheRunningWindowTakesTheFocus) {
    Launch first(&*session_, home_.path());
    const unsigned long first_window = open(first);
    ASSERT_NE(first_window, 0u);

    // Another program's window takes the focus: an independent instance of ours.
    TempDir other_home("veltrim-shell-other");
    Launch other(&*session_, other_home.path());
    const unsigned long other_window = open(other);
    ASSERT_NE(other_window, 0u);
    ASSERT_TRUE(eventually([&] { return x_->active_window() == other_window; }));

    // Shares the first home, so it meets the running program through the lock and hands its
    // arguments over; it prints nothing itself.
    Launch second(&*session_, home_.path(), {}, {"--open", "x.png"});
    EXPECT_EQ(second.process->wait_exit(), 0) << second.process->err();
    EXPECT_EQ(second.process->out(), "");
    EXPECT_TRUE(eventually([&] { return x_->active_window() == first_window; }));

    // The running page kept its state: never reloaded, still answering.
    expect_first_report_click(first, first_window);
    EXPECT_EQ(count_lines(*first.process, loaded_report), 1u);
}

namespace {

int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

bool accepts_connections(int port) {
    const int fd = connect_loopback(port);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// The whole answer to a plain HTTP GET on the loopback port.
std::string http_get(int port, const std::string& path) {
    const int fd = connect_loopback(port);
    if (fd < 0) return "";
    const timeval timeout{patience.count(), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    std::string answer;
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer;
}

// Binding to port 0 lets the kernel pick a free port, which is closed again so the program can ask
// for it.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Local addresses listening on a TCP port, as the kernel lists them ("0100007F" is 127.0.0.1).
std::vector<std::string> listeners_on(int port) {
    std::vector<std::string> addresses;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && local.ends_with(wanted))
                addresses.push_back(local.substr(0, local.find(':')));
        }
    }
    return addresses;
}

}  // namespace

// WebKit is asked through the environment to serve its inspector on a free port; the port must
// refuse connections and have no listener on any address.
TEST_F(ShellWindow, InspectorIsOffEvenWhenTheEnvironmentAsksWebKitForIt) {
    const int port = free_port();
    Launch launch(&*session_, home_.path(),
                  {{"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(port)}});
    ASSERT_NE(open(launch), 0u);
    EXPECT_FALSE(accepts_connections(port));
    EXPECT_TRUE(listeners_on(port).empty());
}

TEST_F(ShellWindow, RemoteDebuggingListensOnLoopbackPort9222OnlyWhenAskedFor) {
    Launch launch(&*session_, home_.path(), {{"VELTRIM_REMOTE_DEBUGGING", "1"}});
    ASSERT_NE(open(launch), 0u);
    EXPECT_TRUE(eventually([] { return accepts_connections(9222); }));
    // "0100007F" alone means the port listens on loopback and on no other address.
    EXPECT_EQ(listeners_on(9222), std::vector<std::string>{"0100007F"});
    EXPECT_THAT(http_get(9222, "/"), HasSubstr("veltrim://localhost/index.html"))
        << "the page is inspectable";
}

// Without a session the program gets no DISPLAY; then a display number no server uses. Each case
// must exit 101, print the cause on stderr and nothing on stdout.
TEST(ShellWithoutDisplay, ReportsTheShellFailureAndExits101) {
    TempDir home("veltrim-shell");
    const std::vector<std::pair<Environment, std::string>> cases = {
        {{}, "cannot open display: neither WAYLAND_DISPLAY nor DISPLAY is set"},
        {{{"DISPLAY", ":65000"}}, "cannot open display :65000"},
    };
    for (const auto& [environment, cause] : cases) {
        Launch launch(nullptr, home.path(), environment);
        EXPECT_EQ(launch.process->wait_exit(), 101);
        EXPECT_EQ(launch.process->err(), "栖禾掌柜桌面宿主启动失败: \"" + cause + "\"\n");
        EXPECT_EQ(launch.process->out(), "");
    }
}
