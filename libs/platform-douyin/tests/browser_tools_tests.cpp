/*
 * Checks BridgeBrowserTools end to end against the fake runtime: each tool method sends one
 * request to the bridge script, the fake answers it from a scenario keyed by tool name, and the
 * test reads the recorded requests back to see which tools ran and with what. The first test
 * covers a failed call, a page-level error, a snapshot, plain type and click replies, and pauses
 * going to the pacer; the second follows caption filling and the click, address read and return
 * trip of resolve_work_id; the third tabulates how a work id is taken from an edit-page address.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "veltrim/platform-douyin/browser_tools.hpp"
#include "veltrim/platform-douyin/page_scripts.hpp"
#include "veltrim/platform-runtime/runtime_layout.hpp"
#include "veltrim/testing/fake_runtime.hpp"
#include "veltrim/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using namespace veltrim::platform_runtime;
using veltrim::platform_douyin::BridgeBrowserTools;
using veltrim::platform_douyin::caption_expression;
using veltrim::platform_douyin::card_click_expression;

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
    // Navigate exits with status 1, so its error is built from stderr and the reply's reason does
    // not appear in it; browser_type and browser_click have no scenario entry and come back as
    // null.
    veltrim::testing::write_fake_scenario(session_dir(account), json::parse(R"({
        "browser_navigate": {"exit": 1, "stderr": "boom\n", "reply": {"status": "error", "reason": "x"}},
        "browser_evaluate": {"result": {"result": {"status": "error", "error": "x"}}},
        "browser_snapshot": {"result": {"snapshot": "[@e1] button \"发布\""}}
    })"));
    RecordingPacer pacer;
    BridgeBrowserTools tools(bridge, pacer);

    const auto navigated = tools.navigate("https://creator.example/upload");
    ASSERT_FALSE(navigated);
    // A nonzero exit becomes an invalid_request error whose text carries the bridge's stderr as
    // written, trailing newline included.
    EXPECT_EQ(navigated.error().display(), "invalid request: 会话桥返回错误: boom\n");
    // The flow judges a page error itself.
    EXPECT_EQ(tools.evaluate("probe()"), json::parse(R"({"status": "error", "error": "x"})"));
    EXPECT_EQ(tools.snapshot(), "[@e1] button \"发布\"");
    EXPECT_EQ(tools.type_text("e1", "标题"), json(nullptr));
    EXPECT_EQ(tools.click("e1"), json(nullptr));
    // Each pause returns success and records its length, 3 seconds for a short one and 5 for a
    // long one, checked below in call order.
    EXPECT_TRUE(tools.pause_short());
    EXPECT_TRUE(tools.pause_long());
    EXPECT_TRUE(tools.pause_short());

    EXPECT_EQ(pacer.pauses(), (std::vector<std::chrono::milliseconds>{3s, 5s, 3s}));
    std::vector<std::string> tools_called;
    // Pauses make no bridge call, so only five requests are recorded; each holds the request
    // file's text, parsed here for its tool name.
    for (const auto& call : veltrim::testing::read_fake_calls(session_dir(account))) {
        tools_called.push_back(json::parse(call["request"].get<std::string>())["tool"]);
    }
    EXPECT_EQ(tools_called,
              (std::vector<std::string>{"browser_navigate", "browser_evaluate", "browser_snapshot",
                                        "browser_type", "browser_click"}));
}

TEST(DouyinBrowserTools, CaptionAndWorkIdThroughTheBridge) {
    veltrim::testing::TempDir dir;
    veltrim::testing::install_fake_runtime(dir.path());
    const fs::path account = *account_dir(dir.path(), "dy-1");
    const SessionBridge bridge{profile_dir(account), runtime_python(runtime_root(dir.path())),
                               locate_bridge_script(dir.path()), session_dir(account)};
    veltrim::testing::write_fake_scenario(session_dir(account), json::parse(R"({
        "browser_evaluate": [
            {"result": {"result": {"status": "caption_typed", "length": 2, "preview": "文案"}}},
            {"result": {"clicked": false, "reason": "card_not_found"}},
            {"result": {"clicked": "true"}},
            {"result": {"clicked": true}},
            {"result": {"href": "https://creator.douyin.com/creator-micro/content/post/video?mid=&mid= 7301 #top"}}
        ]
    })"));
    RecordingPacer pacer;
    BridgeBrowserTools tools(bridge, pacer);

    EXPECT_EQ(tools.fill_caption("文案"),
              json::parse(R"({"status": "caption_typed", "length": 2, "preview": "文案"})"));
    // Each call runs the card-click script once and, only when it reports clicked true, pauses,
    // reads location.href and navigates back to the given address.
    const auto resolve = [&] {
        const auto id =
            tools.resolve_work_id({2, "春季新品", std::nullopt}, "https://m.test/manage");
        return id ? id->value_or("no id") : id.error().display();
    };
    // No card clicked: no pause and no way back to take.
    EXPECT_EQ(resolve(), "no id");
    // The second answer gives clicked as the string "true", which is not taken as a click: still
    // no id and no pause.
    EXPECT_EQ(resolve(), "no id");
    EXPECT_EQ(pacer.pauses(), (std::vector<std::chrono::milliseconds>{}));
    // The fourth answer clicks; the first mid in the href is empty, so the second is taken,
    // trimmed of its leading blank and keeping its fragment, and one short pause is recorded.
    EXPECT_EQ(resolve(), "7301 #top");
    EXPECT_EQ(pacer.pauses(), (std::vector<std::chrono::milliseconds>{3s}));

    std::vector<json> requests;
    for (const auto& call : veltrim::testing::read_fake_calls(session_dir(account))) {
        requests.push_back(json::parse(call["request"].get<std::string>()));
    }
    const auto evaluation = [](const std::string& expression) {
        return json{{"tool", "browser_evaluate"}, {"arguments", {{"expression", expression}}}};
    };
    const std::string card_click = card_click_expression({2, "春季新品", std::nullopt});
    // Three resolves and a caption make six requests: the caption is one evaluate of
    // caption_expression with the editor placeholder, and only the successful click adds the href
    // read and the navigate back.
    EXPECT_EQ(requests,
              (std::vector<json>{
                  evaluation(caption_expression("文案", "添加作品简介")),
                  evaluation(card_click),
                  evaluation(card_click),
                  evaluation(card_click),
                  evaluation("({href: location.href})"),
                  {{"tool", "browser_navigate"}, {"arguments", {{"url", "https://m.test/manage"}}}},
              }));
}

// The query is split at '&' and blanks around keys and values are trimmed; the key must be exactly
// mid, so MID and amid are passed over; a bare key or empty value gives way to the next mid; the
// value is everything after the first '=', with no percent-decoding and any '#' part kept.
TEST(DouyinWorkId, ComesFromTheFirstNonEmptyMidOfTheQuery) {
    const struct {
        std::string url;
        std::optional<std::string> expected;
    } cases[] = {
        {"https://creator.douyin.com/creator-micro/content/post/video?mid=7301", "7301"},
        {"https://c.test/edit?a=1&mid=%20x", "%20x"},
        {"https://c.test/edit?mid=&mid=123", "123"},
        {"https://c.test/edit?mid=123#top", "123#top"},
        {"https://c.test/edit? mid = 42 &x=1", "42"},
        {"https://c.test/edit?mid=1=2", "1=2"},
        {"https://c.test/edit?mid&mid=9", "9"},
        {"https://c.test/edit?MID=9&amid=8", std::nullopt},
        {"https://c.test/edit?mid=", std::nullopt},
        // Without "?" the whole address is the query: its key runs up to the first "=".
        {"https://c.test/edit/mid=77", std::nullopt},
        {"mid=77", "77"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(veltrim::platform_douyin::work_id_from_edit_url(c.url), c.expected) << c.url;
    }
}
