/*
 * Tests the command dispatcher as the window calls it, through HostFixture: the table's split into
 * inline and task commands, exact name matching, which thread answers, argument rejection texts,
 * the window commands against a RecordingWindow, and the runtime status. Each test starts with a
 * fresh host core on its own temporary data folder. Tests that lay out runtime files call start()
 * again, because the core reads the runtime's state only when it starts.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "host_fixture.hpp"
#include "veltrim/platform-runtime/runtime_layout.hpp"
#include "veltrim/support/text.hpp"

using namespace veltrim::host;
using namespace veltrim::host::testing;

namespace {

// Adds nothing to HostFixture; SetUp starts a host core before each test, so no state carries from
// one test to the next.
class Dispatcher : public HostFixture {};

// The six names expected in the table as Runs::Inline; the test below checks this list against
// find_command.
const std::vector<std::string> kInline = {"window_close",         "window_minimize",
                                          "window_maximize",      "get_runtime_status",
                                          "open_account_browser", "close_account_browser"};
// The sixteen names expected as Runs::Task, which are answered on a worker thread rather than on
// the invoking one.
const std::vector<std::string> kTasks = {
    "get_workbench_snapshot", "save_content",     "save_asset",      "create_task",
    "set_account_mode",       "request_publish",  "approve_publish", "deny_publish",
    "takeover_execution",     "resume_execution", "list_executions", "list_receipts",
    "list_all_executions",    "list_plans",       "create_plan",     "set_plan_status"};

}  // namespace

// ASSERT_TRUE ends the iteration's test before find_command(name)-> is dereferenced, so a missing
// name fails cleanly instead of crashing.
TEST(CommandTable, SixInlineAndSixteenTasks) {
    for (const auto& name : kInline) {
        ASSERT_TRUE(find_command(name)) << name;
        EXPECT_EQ(find_command(name)->runs, Runs::Inline) << name;
    }
    for (const auto& name : kTasks) {
        ASSERT_TRUE(find_command(name)) << name;
        EXPECT_EQ(find_command(name)->runs, Runs::Task) << name;
    }
}

// Each near miss differs only by case, a blank, a separator, a cut-off tail or an empty name.
// invoke must return false and never call the reply callback. The empty window_.calls also shows
// that no window command ran on a partial match.
TEST_F(Dispatcher, NamesMatchExactlyOrAreGivenBack) {
    for (const std::string name :
         {"Get_workbench_snapshot", "get_workbench_snapshot ", " get_workbench_snapshot",
          "get-workbench-snapshot", "get_workbench", "WINDOW_CLOSE", "", "plugin:updater|check"}) {
        bool answered = false;
        EXPECT_FALSE(dispatcher_->invoke(name, "{}", window_, [&](Reply) { answered = true; }))
            << name;
        EXPECT_FALSE(answered) << name;
    }
    EXPECT_TRUE(window_.calls.empty());
}

// on_calling_thread compares the thread id captured in call_answered with the thread running the
// reply callback.
TEST_F(Dispatcher, InlineCommandsAnswerOnTheCallingThreadAndTasksOnAWorker) {
    for (const auto& name : {"window_minimize", "get_runtime_status"}) {
        EXPECT_TRUE(call_answered(name).on_calling_thread) << name;
    }
    for (const auto& name : {"get_workbench_snapshot", "list_plans", "list_all_executions"}) {
        const Answered answered = call_answered(name);
        EXPECT_TRUE(answered.reply.ok) << name;
        EXPECT_FALSE(answered.on_calling_thread) << name;
    }
}

// Every expected text is the prefix "invalid args `accountId` for command `set_account_mode`: "
// followed by a reason. A wrongly cased key, an array or null counts as a missing key. Unparsable
// text gets the JSON reason, and a present key of the wrong type gets "invalid type" naming what
// was found, e.g. {"accountId":5} gives "integer `5`".
TEST_F(Dispatcher, ArgumentRejectionsNameTheKeyTheCommandAndTheReason) {
    struct Case {
        std::string args;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {R"({})", "command set_account_mode missing required key accountId"},
        {R"({"accountid":"dy-1","mode":"x"})",
         "command set_account_mode missing required key accountId"},
        {R"([])", "command set_account_mode missing required key accountId"},
        {R"(null)", "command set_account_mode missing required key accountId"},
        {R"(not json)", "arguments are not valid JSON: expected ident at line 1 column 2"},
        {R"({"accountId":5})", "invalid type: integer `5`, expected a string"},
        {R"({"accountId":null})", "invalid type: null, expected a string"},
        {R"({"accountId":["dy-1"]})", "invalid type: sequence, expected a string"},
        {R"({"accountId":{"id":"dy-1"}})", "invalid type: map, expected a string"},
        {R"({"accountId":true})", "invalid type: boolean `true`, expected a string"},
        {R"({"accountId":1.5})", "invalid type: floating point `1.5`, expected a string"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call("set_account_mode", c.args),
                  rejected("invalid args `accountId` for command `set_account_mode`: " + c.reason))
            << c.args;
    }
    // The second argument is read only once the first is good.
    EXPECT_EQ(call("set_account_mode", R"({"accountId":"dy-1","mode":-3})"),
              rejected("invalid args `mode` for command `set_account_mode`: invalid type: integer "
                       "`-3`, expected a string"));
}

// A command reads only its own keys, so extra members never cause a rejection.
TEST_F(Dispatcher, MembersBesidesTheCommandsKeysAreIgnored) {
    // "state" is the application state's own argument; the page cannot supply it.
    EXPECT_EQ(call("get_workbench_snapshot", R"({"state":{"project":"伪造"},"extra":1})"),
              ok(kFreshSnapshot));
    // get_workbench_snapshot reads no key, so even unparsable arguments are never looked at and
    // the call succeeds.
    EXPECT_EQ(call("get_workbench_snapshot", "not json"), ok(kFreshSnapshot));
    // The unknown "limit" is ignored; an unknown contentId yields an empty list rather than a
    // rejection.
    EXPECT_EQ(call("list_executions", R"({"contentId":"none","limit":1})"), ok("[]"));
}

// The toggle follows is_maximized, not a count of calls. From false it goes maximize, then
// unmaximize, then maximize, and each window command answers the JSON text null.
TEST_F(Dispatcher, WindowMaximizeTogglesAndEveryWindowCommandAnswersNull) {
    EXPECT_EQ(call("window_maximize"), ok("null"));
    EXPECT_EQ(call("window_maximize"), ok("null"));
    EXPECT_EQ(call("window_maximize"), ok("null"));
    EXPECT_EQ(window_.calls, (std::vector<std::string>{"maximize", "unmaximize", "maximize"}));

    // Maximised by other means (a system shortcut): the next call restores it.
    window_.calls.clear();
    // Setting the flag directly mimics an outside change; the next window_maximize reads true and
    // unmaximizes.
    window_.maximized = true;
    EXPECT_EQ(call("window_maximize"), ok("null"));
    EXPECT_EQ(call("window_minimize"), ok("null"));
    EXPECT_EQ(call("window_minimize"), ok("null"));
    EXPECT_EQ(call("window_close"), ok("null"));
    EXPECT_EQ(window_.calls,
              (std::vector<std::string>{"unmaximize", "minimize", "minimize", "close"}));
}

namespace {

// Creates any missing parent folders, then an empty file; the status tests below give the runtime
// files no content.
void touch(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "";
}

// The whole answer; the paths lie in the data folder's "runtime", kept in the
// runtime's own layout.
std::string runtime_status_json(const std::filesystem::path& data_dir, bool ready,
                                const std::string& reason) {
    // The root is the displayed data folder plus "/runtime". The chromium and python paths are
    // this root with fixed suffixes.
    const std::string root = veltrim::support::path_display(data_dir) + "/runtime";
    // reason is JSON null when ready and a quoted string otherwise, so the reason argument is
    // ignored for a ready runtime.
    return R"({"ready":)" + std::string(ready ? "true" : "false") + R"(,"root":")" + root +
           R"(","chromium":")" + root +
           R"(/browser-cache/chromium-146.0.7680.177.5/chrome.exe","python":")" + root +
           R"(/.venv/Scripts/python.exe","reason":)" + (ready ? "null" : "\"" + reason + "\"") +
           "}";
}

}  // namespace

// The expected reason ends with the displayed runtime root whose absence is reported.
TEST_F(Dispatcher, RuntimeStatusWithoutARuntime) {
    const std::string root = veltrim::support::path_display(data_dir() / "runtime");
    const Reply expected =
        ok(runtime_status_json(data_dir(), false, "随包运行时目录不存在：" + root));
    EXPECT_EQ(call("get_runtime_status"), expected);
    // Fixed at start-up: installing the runtime later changes nothing.
    touch(veltrim::platform_runtime::runtime_python(data_dir() / "runtime"));
    // Same answer after the python file appears, because the status was taken when the core
    // started in SetUp.
    EXPECT_EQ(call("get_runtime_status"), expected);
}

// The first missing part is checked in the order Chromium, Python, MCP. Python alone still reports
// Chromium, Chromium alone reports Python, and both report the MCP package.
TEST_F(Dispatcher, RuntimeStatusOfAPartialRuntimeNamesTheFirstMissingPart) {
    namespace rt = veltrim::platform_runtime;
    const auto root = rt::runtime_root(data_dir());
    struct Case {
        std::vector<std::filesystem::path> present;
        std::string missing;
    };
    const std::vector<Case> cases = {
        {{}, "CloakBrowser Chromium"},
        {{rt::runtime_python(root)}, "CloakBrowser Chromium"},
        {{rt::runtime_chromium(root)}, "私有 Python"},
        {{rt::runtime_chromium(root), rt::runtime_python(root)}, "CloakBrowser MCP"},
    };
    for (const Case& c : cases) {
        // Clearing the root stops files from the previous case leaking in; start() then restarts
        // the core so it reads the new layout.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        for (const auto& file : c.present) touch(file);
        start();
        EXPECT_EQ(call("get_runtime_status"),
                  ok(runtime_status_json(data_dir(), false, "运行时组件缺失：" + c.missing)))
            << c.missing;
    }
}

// The MCP package is a folder made with create_directories, while Chromium and Python are files.
TEST_F(Dispatcher, RuntimeStatusOfACompleteRuntime) {
    namespace rt = veltrim::platform_runtime;
    const auto root = rt::runtime_root(data_dir());
    touch(rt::runtime_chromium(root));
    touch(rt::runtime_python(root));
    std::filesystem::create_directories(rt::runtime_mcp_package(root));
    start();
    EXPECT_EQ(call("get_runtime_status"), ok(runtime_status_json(data_dir(), true, "")));
}
