// The account browser against the fake runtime, whose launcher script logs how it
// was started and then keeps running, with a stand-in browser of its own, until
// it is killed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "host_fixture.hpp"
#include "veltrim/host/account_browser.hpp"
#include "veltrim/platform-runtime/child_process.hpp"
#include "veltrim/support/text.hpp"
#include "veltrim/testing/fake_runtime.hpp"

using namespace veltrim::host;
using namespace veltrim::host::testing;
namespace fs = std::filesystem;
namespace rt = veltrim::platform_runtime;
using nlohmann::json;
using veltrim::testing::eventually;

namespace {

// Makes the parent folders, then leaves an empty file, truncating one that already exists.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "";
}

// A process that has not ended; a zombie has ended.
bool alive(pid_t pid) {
    // A missing /proc entry means no such process, and the function answers false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The state letter follows the last ") ", since the command name in parentheses can itself
    // contain ") ". Z (zombie) and X (dead) count as ended.
    const std::size_t state = line.rfind(") ");
    return state != std::string::npos && line[state + 2] != 'Z' && line[state + 2] != 'X';
}

// Ended and reaped: not even a zombie is left.
bool reaped(pid_t pid) {
    // The /proc entry disappears only once the parent has waited for the process.
    return !fs::exists("/proc/" + std::to_string(pid));
}

class AccountBrowser : public HostFixture {
  protected:
    // A runtime the check accepts, with the fake interpreter and launcher.
    void SetUp() override {
        // The runtime check also wants the browser file and the MCP package folder. All of this is
        // installed before start(), since start-up reads the runtime status once.
        veltrim::testing::install_fake_runtime(data_dir());
        const fs::path root = rt::runtime_root(data_dir());
        touch(rt::runtime_chromium(root));
        fs::create_directories(rt::runtime_mcp_package(root));
        veltrim::testing::install_fake_launcher(data_dir());
        start();
    }

    // No test leaves a browser running.
    void TearDown() override { call("close_account_browser"); }

    fs::path account(const std::string& id) const { return data_dir() / "accounts" / id; }

    // The n-th launch (from 1) logged in the account's session folder.
    json launch(const std::string& account_id, std::size_t n) const {
        // Waits until at least n launches are logged, then reads the log again.
        const fs::path session = account(account_id) / "session";
        EXPECT_TRUE(
            eventually([&] { return veltrim::testing::read_fake_launches(session).size() >= n; }));
        const auto launches = veltrim::testing::read_fake_launches(session);
        // An empty object on timeout lets callers compare and fail instead of indexing past the
        // end.
        return launches.size() >= n ? launches[n - 1] : json::object();
    }

    Reply open(const std::string& account_id) {
        return call("open_account_browser", json{{"accountId", account_id}}.dump());
    }

    // The launcher's pid of a successful open.
    static pid_t pid_of(const Reply& reply) {
        EXPECT_TRUE(reply.ok) << reply.body;
        // Parsing without exceptions gives a discarded value, not an object, on bad text, so
        // pid_of answers 0.
        const auto answer = json::parse(reply.body, nullptr, false);
        return answer.is_object() ? answer.value("pid", 0) : 0;
    }

    std::string launch_answer(const std::string& account_id, pid_t pid) const {
        const std::string folder = veltrim::support::path_display(account(account_id));
        // The expected answer text, byte for byte, with profile and session under the account's
        // folder.
        return R"({"started":true,"pid":)" + std::to_string(pid) + R"(,"profile":")" + folder +
               R"(/profile","session":")" + folder + R"(/session"})";
    }
};

}  // namespace

TEST_F(AccountBrowser, StartsTheLauncherOnTheAccountsFoldersWithNothingOfTheHost) {
    // What the window's web engine does: a descriptor without close-on-exec.
    int inheritable[2];
    // This pipe is created before the call and left open during it, so an empty "fds" list proves
    // the launcher received no inherited descriptors.
    ASSERT_EQ(::pipe(inheritable), 0);

    const Answered answered = call_answered("open_account_browser", R"({"accountId":"xhs-main"})");
    ::close(inheritable[0]);
    ::close(inheritable[1]);

    // The answer came back synchronously on the calling thread.
    EXPECT_TRUE(answered.on_calling_thread);
    const pid_t pid = pid_of(answered.reply);
    EXPECT_EQ(answered.reply, ok(launch_answer("xhs-main", pid)));
    const json started = launch("xhs-main", 1);
    const fs::path root = rt::runtime_root(data_dir());
    EXPECT_EQ(started["argv"],
              json::array({(data_dir() / "resources/runtime/scripts/setup_runtime.py").string(),
                           "run", "--runtime-root", root.string(), "--", "serve", "--workspace",
                           (account("xhs-main") / "session").string(), "--profile",
                           (account("xhs-main") / "profile").string()}));
    EXPECT_EQ(started["pid"], pid);
    // pgid equal to pid means the launcher is its own group leader, which lets the whole group be
    // killed through it.
    EXPECT_EQ(started["pgid"], pid) << "the launcher leads a process group of its own";
    EXPECT_EQ(started["fds"], json::array()) << "only the three streams reach the launcher";
    EXPECT_EQ(started["streams"], json::array({"/dev/null", "/dev/null", "/dev/null"}));
    EXPECT_TRUE(alive(pid));
    EXPECT_TRUE(alive(started["browser"].get<pid_t>()));
    // Opening also creates the account's tasks folder next to session and profile.
    EXPECT_TRUE(fs::is_directory(account("xhs-main") / "tasks"));
}

TEST_F(AccountBrowser, OpeningAnotherEndsTheBrowserBeforeAndCloseEndsTheLast) {
    const pid_t first = pid_of(open("xhs-main"));
    const pid_t first_browser = launch("xhs-main", 1)["browser"];

    const Reply second_reply = open("dy-1");
    const pid_t second = pid_of(second_reply);
    EXPECT_EQ(second_reply, ok(launch_answer("dy-1", second)));
    const pid_t second_browser = launch("dy-1", 1)["browser"];
    // The launcher is reaped too, off the calling thread (see BrowserSlotEnd below).
    EXPECT_TRUE(eventually([&] { return reaped(first); }));
    // Not only the launcher: the browser it started goes with its group.
    EXPECT_TRUE(eventually([&] { return !alive(first_browser); }));
    EXPECT_TRUE(alive(second));

    // The same account again: a new browser on the same profile.
    const Reply again_reply = open("dy-1");
    const pid_t again = pid_of(again_reply);
    EXPECT_EQ(again_reply, ok(launch_answer("dy-1", again)));
    // A reopen of the same account starts a fresh launcher rather than reusing the running one.
    EXPECT_NE(again, second);
    EXPECT_TRUE(eventually([&] { return reaped(second); }));
    EXPECT_TRUE(eventually([&] { return !alive(second_browser); }));
    const pid_t again_browser = launch("dy-1", 2)["browser"];

    // close answers true while a browser is tracked and false once the slot is empty.
    EXPECT_EQ(call("close_account_browser"), ok("true"));
    EXPECT_TRUE(eventually([&] { return reaped(again); }));
    EXPECT_TRUE(eventually([&] { return !alive(again_browser); }));
    EXPECT_EQ(call("close_account_browser"), ok("false"));
}

TEST_F(AccountBrowser, ABrowserClosedByHandStillClosesWithTrue) {
    const pid_t pid = pid_of(open("xhs-main"));
    ASSERT_NE(launch("xhs-main", 1), json::object());
    // The negative pid sends SIGKILL to the launcher's whole group, as closing the window by hand
    // would end it.
    ASSERT_EQ(::kill(-pid, SIGKILL), 0);
    // The slot still holds the pid, so close reports true even though the group is already gone.
    EXPECT_EQ(call("close_account_browser"), ok("true"));
    EXPECT_EQ(call("close_account_browser"), ok("false"));
}

TEST_F(AccountBrowser, RefusalsStartNothing) {
    struct Case {
        std::string args;
        std::string text;
    };
    const std::vector<Case> cases = {
        {R"({})",
         "invalid args `accountId` for command `open_account_browser`: "
         "command open_account_browser missing required key accountId"},
        {R"({"accountId":7})",
         "invalid args `accountId` for command `open_account_browser`: "
         "invalid type: integer `7`, expected a string"},
        // Checked before any folder is made.
        {R"({"accountId":"../escape"})", "账号标识不合法：../escape"},
        {R"({"accountId":"a\\b"})", "账号标识不合法：a\\b"},
        {R"({"accountId":".."})", "账号标识不合法：.."},
        {R"({"accountId":""})", "账号标识不合法："},
    };
    // Each malformed case must be rejected with its exact text.
    for (const Case& c : cases)
        EXPECT_EQ(call("open_account_browser", c.args), rejected(c.text)) << c.args;
    // Neither valid nor invalid ids left any folder behind, so the ids were checked before
    // anything was created.
    EXPECT_FALSE(fs::exists(data_dir() / "accounts"));
    EXPECT_FALSE(fs::exists(data_dir() / "escape"));

    // An interpreter that cannot be started: the folders are there, the slot stays empty.
    fs::permissions(rt::runtime_python(rt::runtime_root(data_dir())),
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    // With the exec bits removed, spawning the interpreter fails with EACCES, and the errno text
    // is part of the refusal.
    EXPECT_EQ(open("xhs-main"), rejected("启动指纹浏览器失败：Permission denied"));
    // The account folders exist because they are made before the spawn is attempted.
    EXPECT_TRUE(fs::is_directory(account("xhs-main") / "session"));
    // The failed spawn left nothing tracked in the slot.
    EXPECT_EQ(call("close_account_browser"), ok("false"));
}

TEST_F(AccountBrowser, AnUnusableSlotLockRefusesBothCommands) {
    // A holder that failed while holding the lock.
    EXPECT_THROW(state().browser.with(
                     [](std::optional<pid_t>&) -> int { throw std::runtime_error("failed"); }),
                 std::runtime_error);

    // A throw inside with() leaves the slot's lock unusable, and open is then refused.
    EXPECT_EQ(open("xhs-main"), rejected("浏览器状态锁不可用"));
    // The browser it started runs on untracked.
    const pid_t untracked = launch("xhs-main", 1)["pid"];
    EXPECT_TRUE(alive(untracked));
    // The launcher is killed here so that nothing outlives the test.
    ASSERT_TRUE(rt::kill_process_group(untracked));
    // close goes through the same lock and is refused as well.
    EXPECT_EQ(call("close_account_browser"), rejected("浏览器状态锁不可用"));
}

TEST(BrowserSlotEnd, KillsTheGroupAtOnceAndLeavesTheReapingToAnotherThread) {
    const auto caller = std::this_thread::get_id();
    std::promise<std::thread::id> waited_on;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The custom reaper records which thread it runs on, then blocks until the test releases it.
    BrowserSlot slot([&waited_on, released](pid_t launcher) {
        waited_on.set_value(std::this_thread::get_id());
        released.wait();
        rt::reap_child(launcher);
    });
    // Lets the reaper go however the test ends, before the slot joins it.
    struct Release {
        std::promise<void>& promise;
        ~Release() {
            try {
                // set_value throws future_error when the test body already released the reaper;
                // that case is swallowed.
                promise.set_value();
            } catch (const std::future_error&) {
            }
        }
    } release_at_end{release};

    // A shell with a background sleep, so the group holds two processes and ending it must reach
    // both.
    const auto launcher = rt::spawn_detached({"/bin/sh", "-c", "sleep 60 & wait"});
    ASSERT_TRUE(launcher) << launcher.error().message();
    ASSERT_TRUE(slot.end(*launcher));  // answers while the reaping is held back

    auto thread = waited_on.get_future();
    // hang_deadline bounds the wait, so a reaper that never starts fails the test instead of
    // hanging it.
    ASSERT_EQ(thread.wait_for(veltrim::testing::hang_deadline), std::future_status::ready);
    EXPECT_NE(thread.get(), caller);
    EXPECT_TRUE(eventually([&] { return !alive(*launcher); })) << "killed at once";
    EXPECT_FALSE(reaped(*launcher)) << "a zombie until the reaper thread waits for it";

    // Only after the release may the reaper wait on the launcher and clear the zombie.
    release.set_value();
    EXPECT_TRUE(eventually([&] { return reaped(*launcher); }));
}

class AccountBrowserWithoutRuntime : public HostFixture {};

TEST_F(AccountBrowserWithoutRuntime, AnswersWhyAndMakesNothing) {
    const fs::path root = rt::runtime_root(data_dir());
    // With no runtime folder at all, the refusal names the missing root.
    EXPECT_EQ(call("open_account_browser", R"({"accountId":"xhs-main"})"),
              rejected("随包运行时目录不存在：" + veltrim::support::path_display(root)));

    touch(rt::runtime_chromium(root));
    touch(rt::runtime_python(root));
    // The browser file and interpreter now exist but the MCP package does not. start() runs again
    // so start-up checks the runtime anew.
    start();
    EXPECT_EQ(call("open_account_browser", R"({"accountId":"xhs-main"})"),
              rejected("运行时组件缺失：CloakBrowser MCP"));
    // Both refusals came before any account folder was made.
    EXPECT_FALSE(fs::exists(data_dir() / "accounts"));
    EXPECT_EQ(call("close_account_browser"), ok("false"));
}

TEST(LauncherScript, TheInstalledOneFirstThenTheSourceTreesOnlyRegularFiles) {
    const veltrim::testing::TempDir temp("launcher");
    // The installed script lives under data/resources, a sibling of the runtime root, not inside
    // it.
    const fs::path root = temp / "data" / "runtime";
    const fs::path installed =
        temp / "data" / "resources" / "runtime" / "scripts" / "setup_runtime.py";
    const fs::path source_dir = temp / "checkout" / "runtime" / "scripts";

    // With neither script present, there is no result.
    EXPECT_EQ(locate_setup_script(root, source_dir), std::nullopt);
    touch(source_dir / "setup_runtime.py");
    EXPECT_EQ(locate_setup_script(root, source_dir), source_dir / "setup_runtime.py");
    // A directory at the installed path is skipped, and the source-tree script is still chosen.
    fs::create_directories(installed);  // a folder of that name is no script
    EXPECT_EQ(locate_setup_script(root, source_dir), source_dir / "setup_runtime.py");
    fs::remove(installed);
    touch(installed);
    // Once a regular file sits at the installed path, it wins over the source tree.
    EXPECT_EQ(locate_setup_script(root, source_dir), installed);
}
