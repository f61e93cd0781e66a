#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "veltrim/platform-douyin/browser_tools.hpp"
#include "veltrim/platform-runtime/runtime_layout.hpp"
#include "veltrim/testing/fake_runtime.hpp"
#include "veltrim/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using namespace veltrim::platform_runtime;
using veltrim::platform_douyin::BridgeBrowserTools;

TEST(DouyinBrowserTools, BridgeOperationsAndPauses) {
    veltrim::testing::TempDir dir;
    veltrim::testing::install_fake_runtime(dir.path());
    const fs::path account = *account_dir(dir.path(), "dy-1");
    // Built for the other platform on purpose: the Douyin tools report failures their own way.
    const SessionBridge bridge{profile_dir(account),
                               runtime_python(runtime_root(dir.path())),
                               locate_bridge_script(dir.path()),
                               session_dir(account),
                               120,
                               BridgePlatform::Xiaohongshu};
    veltrim::testing::write_fake_scenario(session_dir(account), json::parse(R"({
        "browser_navigate": {"exit": 1, "stderr": "boom\n", "reply": {"status": "error", "reason": "x"}},
        "browser_evaluate": {"result": {"result": {"status": "error", "error": "x"}}},
        "browser_snapshot": {"result": {"snapshot": "[@e1] button \"发布\""}}
    })"));
    RecordingPacer pacer;
    BridgeBrowserTools tools(bridge, pacer);

    const auto navigated = tools.navigate("https://creator.example/upload");
    ASSERT_FALSE(navigated);
    EXPECT_EQ(navigated.error().display(), "invalid request: 会话桥返回错误: boom\n");
    // The flow judges a page error itself.
    EXPECT_EQ(tools.evaluate("probe()"), json::parse(R"({"status": "error", "error": "x"})"));
    EXPECT_EQ(tools.snapshot(), "[@e1] button \"发布\"");
    EXPECT_EQ(tools.type_text("e1", "标题"), json(nullptr));
    EXPECT_EQ(tools.click("e1"), json(nullptr));
    EXPECT_TRUE(tools.pause_short());
    EXPECT_TRUE(tools.pause_long());
    EXPECT_TRUE(tools.pause_short());

    EXPECT_EQ(pacer.pauses(), (std::vector<std::chrono::milliseconds>{3s, 5s, 3s}));
    std::vector<std::string> tools_called;
    for (const auto& call : veltrim::testing::read_fake_calls(session_dir(account))) {
        tools_called.push_back(json::parse(call["request"].get<std::string>())["tool"]);
    }
    EXPECT_EQ(tools_called,
              (std::vector<std::string>{"browser_navigate", "browser_evaluate", "browser_snapshot",
                                        "browser_type", "browser_click"}));
}
