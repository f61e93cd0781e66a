/*
 * Tests the Xiaohongshu BridgeBrowserTools against a fake runtime. It covers how reject_page_error
 * turns page-error answers into errors, how bridge failures, evaluate results and key presses come
 * back, and which pauses the pacer receives. It also checks that an oversized asset is refused
 * before any bridge call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <vector>

#include "veltrim/platform-runtime/runtime_layout.hpp"
#include "veltrim/platform-xiaohongshu/browser_tools.hpp"
#include "veltrim/testing/fake_runtime.hpp"
#include "veltrim/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using namespace veltrim::platform_runtime;
using veltrim::platform_xiaohongshu::BridgeBrowserTools;
using veltrim::platform_xiaohongshu::reject_page_error;

TEST(XiaohongshuBrowserTools, PageErrorsFailEverythingElsePassesUnchanged) {
    // Only an object whose status is exactly the lowercase "error" becomes a failure. Its message
    // is the error member when that is text, and unknown otherwise. Every other value comes back
    // unchanged, dumped with its keys in sorted order.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"status": "error", "error": "选择器超时"})",
         "invalid request: 页面求值失败：选择器超时"},
        {R"({"status": "error"})", "invalid request: 页面求值失败：unknown"},
        {R"({"status": "error", "error": 5})", "invalid request: 页面求值失败：unknown"},
        {R"({"status": "Error", "error": "x"})", R"({"error":"x","status":"Error"})"},
        {R"({"status": "tab_selected"})", R"({"status":"tab_selected"})"},
        {R"(["error"])", R"(["error"])"},
        {"null", "null"},
        {"true", "true"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        const auto answer = reject_page_error(json::parse(value));
        EXPECT_EQ(answer ? answer->dump() : answer.error().display(), expected);
    }
}

TEST(XiaohongshuBrowserTools, BridgeOperationsAndPauses) {
    veltrim::testing::TempDir dir;
    veltrim::testing::install_fake_runtime(dir.path());
    const fs::path account = *account_dir(dir.path(), "xhs-main");
    // Built for the other platform on purpose: the Xiaohongshu tools report failures their own way.
    const SessionBridge bridge{profile_dir(account),
                               runtime_python(runtime_root(dir.path())),
                               locate_bridge_script(dir.path()),
                               session_dir(account),
                               120,
                               BridgePlatform::Douyin};
    // navigate fails with exit 1 and an error reply. browser_evaluate answers from its list in
    // turn: first a nested page error, then true. press_key has nothing scripted and answers null.
    veltrim::testing::write_fake_scenario(session_dir(account), json::parse(R"({
        "browser_navigate": {"exit": 1, "stderr": "boom\n", "reply": {"status": "error", "reason": "x"}},
        "browser_evaluate": [{"result": {"result": {"status": "error", "error": "x"}}}, {"result": true}]
    })"));
    RecordingPacer pacer;
    BridgeBrowserTools tools(bridge, pacer);

    const auto navigated = tools.navigate("https://creator.example/publish/publish");
    ASSERT_FALSE(navigated);
    EXPECT_EQ(navigated.error().display(), "invalid request: 会话桥返回错误: error：x");
    const auto failed = tools.evaluate("probe()");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "invalid request: 页面求值失败：x");
    EXPECT_EQ(tools.evaluate("probe()"), json(true));
    EXPECT_EQ(tools.press_key("Tab"), json(nullptr));
    EXPECT_TRUE(tools.pause_short());
    EXPECT_TRUE(tools.pause_publish());
    EXPECT_TRUE(tools.pause_long());

    // Pauses go only to the pacer and make no bridge call, so the fake logs four calls: navigate,
    // two evaluates and the key press.
    EXPECT_EQ(pacer.pauses(), (std::vector<std::chrono::milliseconds>{2s, 6s, 4s}));
    const auto calls = veltrim::testing::read_fake_calls(session_dir(account));
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3]["request"], R"({"arguments":{"key":"Tab"},"tool":"browser_press_key"})");
}

TEST(XiaohongshuBrowserTools, AssetsAreBoundByTheImageLimitWhateverTheBridge) {
    veltrim::testing::TempDir dir;
    veltrim::testing::install_fake_runtime(dir.path());
    const fs::path account = *account_dir(dir.path(), "xhs-main");
    // A Douyin bridge would take a video of this size; the Xiaohongshu tools do not.
    const SessionBridge bridge{profile_dir(account),
                               runtime_python(runtime_root(dir.path())),
                               locate_bridge_script(dir.path()),
                               session_dir(account),
                               120,
                               BridgePlatform::Douyin};
    const fs::path video = dir.path() / "clip.mp4";
    // Passing the length 12 keeps the embedded zero bytes, where a C-string conversion would stop
    // at the first of them.
    std::ofstream(video, std::ios::binary) << std::string(
        "\0\0\0\x18"
        "ftypisom",
        12);
    // 10'485'761 is one byte over 10 MiB (10 × 1'048'576 = 10'485'760), the smallest size the
    // limit refuses.
    fs::resize_file(video, 10'485'761);
    RecordingPacer pacer;
    BridgeBrowserTools tools(bridge, pacer);

    const auto assigned = tools.assign_files("input[type=file]", {video.native()});
    ASSERT_FALSE(assigned);
    EXPECT_EQ(assigned.error().display(),
              "invalid request: 素材必须非空且不超过 10 MiB：" + video.native());
    // The refusal comes before the bridge is started: the fake records no call at all.
    EXPECT_TRUE(veltrim::testing::read_fake_calls(session_dir(account)).empty());
}
