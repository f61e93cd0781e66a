/*
 * Tests SessionBridge and call_bridge_tool against a fake runtime installed in a temporary data
 * folder. The fake interpreter answers each tool from a scenario file in the workspace and logs
 * each run's argv, request text and pid, which the tests read back. A call writes a uniquely named
 * request JSON under workspace/requests, runs the interpreter with the bridge script and flags,
 * parses the reply from standard output and deletes the request file. The tests pin down reply
 * parsing, error texts that differ by platform, checks made before anything is written, folder and
 * start failures, killing at a deadline, and the typed helpers built on the call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "veltrim/platform-runtime/runtime_layout.hpp"
#include "veltrim/platform-runtime/session_bridge.hpp"
#include "veltrim/testing/fake_runtime.hpp"
#include "veltrim/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace veltrim::platform_runtime;
using namespace std::chrono_literals;
using veltrim::testing::TempDir;

namespace {

// Every test gets a fresh data folder with the fake runtime and the "dy-1" account folders. The
// bridge's workspace is the account's session folder, where the scenario, the call log and the
// requests folder all live.
class SessionBridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        veltrim::testing::install_fake_runtime(data);
        const auto account = ensure_account_dirs(data, "dy-1");
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an unset
        // bridge.
        ASSERT_TRUE(account);
        bridge = {profile_dir(*account), runtime_python(runtime_root(data)),
                  locate_bridge_script(data), session_dir(*account)};
    }

    void scenario(std::string_view text) {
        veltrim::testing::write_fake_scenario_text(bridge.workspace_dir, text);
    }
    std::vector<json> calls() const {
        return veltrim::testing::read_fake_calls(bridge.workspace_dir);
    }
    // The requests folder must already exist, since directory_iterator throws when it is missing;
    // the tests call this only after a call has created it.
    std::vector<std::string> requests_left() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(bridge.workspace_dir / "requests")) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Members are initialised in declaration order, so dir must come before data, which is built
    // from it.
    TempDir dir;
    // Blanks and both kinds of quotes: the paths must reach the script as single arguments.
    const fs::path data = dir / "数据 \"引号\" 'it's' 目录";
    SessionBridge bridge;
};

// "request-", a version-4 UUID in lower case with hyphens, ".json".
bool is_request_file_name(const std::string& name) {
    const std::string prefix = "request-", suffix = ".json";
    if (name.size() != prefix.size() + 36 + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return false;
    }
    const std::string uuid = name.substr(prefix.size(), 36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        const bool ok = hyphen_place ? uuid[i] == '-'
                                     : std::isxdigit(static_cast<unsigned char>(uuid[i])) &&
                                           !std::isupper(static_cast<unsigned char>(uuid[i]));
        if (!ok) return false;
    }
    return uuid[14] == '4';
}

// Success and failure become one string, "answer " plus the compact JSON or the error's display
// text, so each table compares a single column.
std::string text_of(const BridgeResult<json>& result) {
    return result ? "answer " + result->dump() : result.error().display();
}

}  // namespace

// The logged request shows keys in sorted order, "arguments" before "tool" and "expression" before
// "z", whatever order the call gave them. Quotes and the newline survive as JSON escapes.
TEST_F(SessionBridgeTest, WritesTheRequestRunsTheScriptAndAnswersTheResult) {
    scenario(R"({"browser_evaluate": {"result": {"result": {"标题": "新品"}}}})");
    const auto answer =
        call_bridge_tool(bridge, {"browser_evaluate", {{"z", 1}, {"expression", "t(\"引号\")\n"}}});
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(*answer, json::parse(R"({"result": {"标题": "新品"}})"));

    const auto logged = calls();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["request"],
              R"({"arguments":{"expression":"t(\"引号\")\n","z":1},"tool":"browser_evaluate"})");
    // argv[7] is the value after --request, a generated path that the test can only read back from
    // the log.
    const std::string request_path = logged[0]["argv"][7];
    const std::vector<std::string> expected_argv = {bridge.bridge_script.string(),
                                                    "call",
                                                    "--workspace",
                                                    bridge.workspace_dir.string(),
                                                    "--profile",
                                                    bridge.profile_dir.string(),
                                                    "--request",
                                                    request_path,
                                                    "--timeout",
                                                    "120"};
    EXPECT_EQ(logged[0]["argv"].get<std::vector<std::string>>(), expected_argv);
    EXPECT_EQ(fs::path(request_path).parent_path(), bridge.workspace_dir / "requests");
    EXPECT_TRUE(is_request_file_name(fs::path(request_path).filename().string())) << request_path;
    EXPECT_EQ(requests_left(), std::vector<std::string>{})
        << "the request file is deleted after the run";
}

// Two identical calls must still get different request files, and both files must be gone
// afterwards.
TEST_F(SessionBridgeTest, EachCallHasItsOwnRequestFile) {
    ASSERT_TRUE(click(bridge, "e1"));
    ASSERT_TRUE(click(bridge, "e1"));
    const auto logged = calls();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0]["argv"][7], logged[1]["argv"][7]);
    EXPECT_EQ(requests_left(), std::vector<std::string>{});
}

// A reply counts as success only when status is exactly "tool_completed" in that letter case; a
// missing result then gives null. Surrounding white space is trimmed, but a byte order mark,
// trailing values and invalid UTF-8 are refused. The two 'result' cases bound nesting: the
// 36-character prefix plus 256 '[' reaches column 292 at depth 257 and is refused, while the
// object plus 255 arrays, 256 levels, passes. On a nonzero exit, one platform reports standard
// error as it stands, with bad bytes replaced. The other builds the message from the reply's
// status and reason, falling back to error and then result.error, and from the exit code and
// trimmed outputs when the output is not JSON.
TEST_F(SessionBridgeTest, RepliesAndFailedRuns) {
    struct Case {
        const char* label;
        BridgePlatform platform;
        std::string step;  // the fake's answer to "browser_click", as JSON text
        std::string expected;
    };
    const Case cases[] = {
        {"completed with a result", BridgePlatform::Douyin,
         R"({"reply": {"status": "tool_completed", "result": {"k": [1]}}})", R"(answer {"k":[1]})"},
        {"completed without a result", BridgePlatform::Douyin,
         R"({"reply": {"status": "tool_completed"}})", "answer null"},
        {"white space around the reply", BridgePlatform::Douyin,
         R"({"stdout": "\n {\"status\":\"tool_completed\",\"result\":1}\r\n\t"})", "answer 1"},
        {"status in another letter case", BridgePlatform::Douyin,
         R"({"reply": {"status": "Tool_Completed"}})",
         "invalid request: 浏览器工具未完成（Tool_Completed：unknown）"},
        {"status and reason", BridgePlatform::Douyin,
         R"({"reply": {"status": "failed", "reason": "页面崩溃"}})",
         "invalid request: 浏览器工具未完成（failed：页面崩溃）"},
        {"status and reason that are not texts", BridgePlatform::Douyin,
         R"({"reply": {"status": 1, "reason": null}})",
         "invalid request: 浏览器工具未完成（unknown：unknown）"},
        {"an array", BridgePlatform::Douyin, R"({"reply": [1, 2]})",
         "invalid request: 浏览器工具未完成（unknown：unknown）"},
        {"a number", BridgePlatform::Douyin, R"({"reply": 5})",
         "invalid request: 浏览器工具未完成（unknown：unknown）"},
        {"empty output", BridgePlatform::Douyin, R"({"stdout": ""})",
         "invalid request: 解析会话桥响应失败: [json.exception.parse_error.101] parse error at "
         "line 1, column 1: "
         "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
         "literal"},
        {"a second value after the reply", BridgePlatform::Douyin,
         R"({"stdout": "{\"status\":\"tool_completed\"} {}"})",
         "invalid request: 解析会话桥响应失败: [json.exception.parse_error.101] parse error at "
         "line 1, column 29: "
         "syntax error while parsing value - unexpected '{'; expected end of input"},
        {"a result nested 70,000 levels deep", BridgePlatform::Douyin,
         R"({"stdout": "{\"status\":\"tool_completed\",\"result\":)" + std::string(70'000, '[') +
             std::string(70'000, ']') + R"(}"})",
         "invalid request: 解析会话桥响应失败: parse error at line 1, column 292: nesting deeper "
         "than 256 "
         "levels"},
        {"a result as deep as a reply may be", BridgePlatform::Douyin,
         R"({"stdout": "{\"status\":\"tool_completed\",\"result\":)" + std::string(255, '[') +
             std::string(255, ']') + R"(}"})",
         "answer " + std::string(255, '[') + std::string(255, ']')},
        {"a byte order mark before the reply", BridgePlatform::Douyin,
         R"({"stdout": "\ufeff{\"status\":\"tool_completed\"}"})",
         "invalid request: 解析会话桥响应失败: parse error at line 1, column 1: byte order mark "
         "before the value"},
        {"not UTF-8", BridgePlatform::Douyin, R"({"stdout": "\"\udcff\""})",
         "invalid request: 解析会话桥响应失败: [json.exception.parse_error.101] parse error at "
         "line 1, column 2: "
         "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: "
         "'\"\uFFFD'"},
        {"Douyin: standard error as it stands", BridgePlatform::Douyin,
         R"({"exit": 1, "stderr": "Traceback: 失败\n", "stdout": "{\"status\": \"error\"}"})",
         "invalid request: 会话桥返回错误: Traceback: 失败\n"},
        {"Douyin: invalid UTF-8 replaced", BridgePlatform::Douyin,
         R"({"exit": 2, "stderr": "\udcff坏"})", "invalid request: 会话桥返回错误: \uFFFD坏"},
        {"Xiaohongshu: status and reason", BridgePlatform::Xiaohongshu,
         R"({"exit": 1, "reply": {"status": "error", "reason": "x", "error": "e"}})",
         "invalid request: 会话桥返回错误: error：x"},
        {"Xiaohongshu: status alone", BridgePlatform::Xiaohongshu,
         R"({"exit": 1, "reply": {"status": "error"}})", "invalid request: 会话桥返回错误: error"},
        {"Xiaohongshu: error instead of a reason", BridgePlatform::Xiaohongshu,
         R"({"exit": 1, "reply": {"status": "error", "error": "e"}})",
         "invalid request: 会话桥返回错误: error：e"},
        {"Xiaohongshu: the result's error", BridgePlatform::Xiaohongshu,
         R"({"exit": 1, "reply": {"result": {"error": "y"}}})",
         "invalid request: 会话桥返回错误: unknown：y"},
        {"Xiaohongshu: a JSON value that is no object", BridgePlatform::Xiaohongshu,
         R"({"exit": 1, "stdout": " [1] "})", "invalid request: 会话桥返回错误: unknown"},
        {"Xiaohongshu: output that is not JSON", BridgePlatform::Xiaohongshu,
         R"({"exit": 3, "stdout": "  crashed \n", "stderr": "\u3000trace\n"})",
         "invalid request: 会话桥返回错误: 退出码 exit code: 3，stdout=crashed，stderr=trace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The fake's state file is removed before each case, so a case never starts with the file
        // the previous run left.
        bridge.platform = c.platform;
        fs::remove(bridge.workspace_dir / "fake-state.json");
        scenario(R"({"browser_click": )" + c.step + "}");
        EXPECT_EQ(text_of(call_bridge_tool(bridge, {"browser_click", {{"ref", "e1"}}})),
                  c.expected);
    }
    // Each case made exactly one run, and no request file outlived its run.
    EXPECT_EQ(calls().size(), std::size(cases));
    EXPECT_EQ(requests_left(), std::vector<std::string>{});
}

// The interpreter is checked before the script, and a folder at either path counts as missing. All
// of this happens before the requests folder exists, as the final check shows.
TEST_F(SessionBridgeTest, InterpreterAndScriptAreCheckedBeforeAnythingIsWritten) {
    const fs::path python = bridge.python;
    const fs::path script = bridge.bridge_script;
    struct Case {
        const char* label;
        fs::path python;
        fs::path script;
        const char* expected;
    };
    const Case cases[] = {
        {"interpreter missing", dir / "none/python.exe", script,
         "invalid request: 随包 Python 运行时缺失，无法启动会话桥"},
        {"both missing: the interpreter is named", dir / "none/python.exe",
         dir / "none/browser_session.py",
         "invalid request: 随包 Python 运行时缺失，无法启动会话桥"},
        {"interpreter is a folder", dir.path(), script,
         "invalid request: 随包 Python 运行时缺失，无法启动会话桥"},
        {"script missing", python, dir / "none/browser_session.py",
         "invalid request: 会话桥脚本缺失，无法调用 CloakBrowser MCP"},
        {"script is a folder", python, dir.path(),
         "invalid request: 会话桥脚本缺失，无法调用 CloakBrowser MCP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        bridge.python = c.python;
        bridge.bridge_script = c.script;
        EXPECT_EQ(text_of(navigate(bridge, "https://example.invalid/")), c.expected);
    }
    EXPECT_FALSE(fs::exists(bridge.workspace_dir / "requests"));
}

TEST_F(SessionBridgeTest, FolderAndStartFailures) {
    SessionBridge in_a_file = bridge;
    // Pointing the workspace at a regular file makes creating the requests folder fail, and the
    // system's error text is passed through.
    in_a_file.workspace_dir = bridge.python;  // a file: no "requests" folder can go under it
    EXPECT_EQ(text_of(click(in_a_file, "e1")),
              "invalid request: 创建请求目录失败: Not a directory");

    // With every execute bit removed, starting the interpreter fails with Permission denied, and
    // the request file already written is still deleted.
    fs::permissions(bridge.python,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    EXPECT_EQ(text_of(click(bridge, "e1")), "invalid request: 调用会话桥失败: Permission denied");
    EXPECT_EQ(requests_left(), std::vector<std::string>{});
}

TEST_F(SessionBridgeTest, AHungScriptIsKilledAtTheDeadline) {
    // The default deadline is 135 seconds, 15 more than the 120 passed as --timeout. This call
    // overrides it with 2 seconds.
    EXPECT_EQ(bridge_deadline(bridge), 135s);
    scenario(R"({"browser_snapshot": {"hang": true}})");
    const auto answer = call_bridge_tool(bridge, {"browser_snapshot", {{"full", true}}}, 2s);
    EXPECT_EQ(text_of(answer),
              "invalid request: 调用会话桥失败: 会话桥超过 2 秒仍未结束，已强制终止");

    const auto logged = calls();
    // The fake logs its pid on start, so one logged call proves the script ran before it was
    // killed.
    ASSERT_EQ(logged.size(), 1u) << "the script must have started within the deadline";
    const std::string pid = std::to_string(logged[0]["pid"].get<int>());
    // The missing /proc entry shows the child was both killed and reaped, not left as a zombie.
    // This check depends on Linux's /proc.
    EXPECT_FALSE(fs::exists("/proc/" + pid)) << "killed and reaped";
    EXPECT_EQ(requests_left(), std::vector<std::string>{});
}

// A scenario array gives successive answers to successive calls of the same tool. The cases array
// is initialised element by element in order, so the calls run in the listed order and line up
// with logged[i]. snapshot succeeds only when the result is an object whose snapshot member is
// text. evaluate returns the result member when there is one, otherwise the whole result, and
// never treats a page-level status as a failure.
TEST_F(SessionBridgeTest, BrowserOperations) {
    scenario(R"({
        "browser_navigate": {"result": {"url": "https://creator.example/"}},
        "browser_type": {"result": null},
        "browser_click": {"result": {"clicked": true}},
        "browser_press_key": {"result": "Tab"},
        "browser_snapshot": [{"result": {"snapshot": "[@e1] button \"发布\""}}, {"result": {"snapshot": ""}},
                             {"result": {"snapshot": 5}}, {"result": null}, {"result": "[@e1]"}],
        "browser_evaluate": [{"result": {"result": null}}, {"result": null}, {"result": {"value": 1}},
                             {"result": {"result": {"status": "error"}}}]
    })");
    struct Case {
        const char* label;
        BridgeResult<json> answer;
        const char* request;
        std::string expected;
    };
    // snapshot returns text, so this wraps a success as a JSON string and passes an error on,
    // letting all cases share one column.
    const auto as_json = [](BridgeResult<std::string> text) -> BridgeResult<json> {
        if (!text) return std::unexpected(text.error());
        return json(*text);
    };
    const Case cases[] = {
        {"navigate", navigate(bridge, "https://creator.example/?a=1&b=\"2\""),
         R"({"arguments":{"url":"https://creator.example/?a=1&b=\"2\""},"tool":"browser_navigate"})",
         R"(answer {"url":"https://creator.example/"})"},
        {"type_text", type_text(bridge, "e1", "标题\n"),
         R"({"arguments":{"ref":"e1","text":"标题\n"},"tool":"browser_type"})", "answer null"},
        {"click", click(bridge, "e2"), R"({"arguments":{"ref":"e2"},"tool":"browser_click"})",
         R"(answer {"clicked":true})"},
        {"press_key", press_key(bridge, "Tab"),
         R"({"arguments":{"key":"Tab"},"tool":"browser_press_key"})", R"(answer "Tab")"},
        {"snapshot text", as_json(snapshot(bridge)),
         R"({"arguments":{"full":true},"tool":"browser_snapshot"})",
         R"(answer "[@e1] button \"发布\"")"},
        {"empty snapshot text", as_json(snapshot(bridge)), nullptr, R"(answer "")"},
        {"snapshot that is a number", as_json(snapshot(bridge)), nullptr,
         "invalid request: 快照结果缺少 snapshot 文本"},
        {"null snapshot answer", as_json(snapshot(bridge)), nullptr,
         "invalid request: 快照结果缺少 snapshot 文本"},
        {"snapshot answer that is a bare text", as_json(snapshot(bridge)), nullptr,
         "invalid request: 快照结果缺少 snapshot 文本"},
        {"evaluate: a null result member", evaluate(bridge, "1 + 1"),
         R"({"arguments":{"expression":"1 + 1"},"tool":"browser_evaluate"})", "answer null"},
        {"evaluate: a null answer", evaluate(bridge, "1 + 1"), nullptr, "answer null"},
        {"evaluate: no result member", evaluate(bridge, "1 + 1"), nullptr, R"(answer {"value":1})"},
        {"evaluate: a page error is answered as it stands", evaluate(bridge, "1 + 1"), nullptr,
         R"(answer {"status":"error"})"},
    };
    const auto logged = calls();
    ASSERT_EQ(logged.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].label);
        EXPECT_EQ(text_of(cases[i].answer), cases[i].expected);
        // A null request means only the answer is compared for that case.
        if (cases[i].request != nullptr) {
            EXPECT_EQ(logged[i]["request"], cases[i].request);
        }
    }
}
