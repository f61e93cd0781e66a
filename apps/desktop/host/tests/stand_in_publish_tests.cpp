// Publications through the host process and the stand-in runtime: the page's own
// commands over HTTP, every browser step a real run of the stand-in bridge script.

#include <gtest/gtest.h>

#include <fstream>

#include "publish_answers.hpp"
#include "publish_fixture.hpp"
#include "test_server_process.hpp"
#include "veltrim/platform-douyin/page_scripts.hpp"
#include "veltrim/testing/fake_runtime.hpp"

namespace veltrim::host::testing {
namespace {

namespace fs = std::filesystem;

class StandInPublish : public ::testing::Test {
  protected:
    void SetUp() override {
        // Installs the fake runtime into the data directory before any host starts, since each
        // test writes its scenario and only then calls start(), which launches the process that
        // reads from here.
        veltrim::testing::install_fake_runtime(data_dir());
        fs::create_directories(data_dir() / "assets");
        // The explicit length of 12 (4 escaped bytes plus 8 letters) is needed because the literal
        // starts with NUL bytes, and a plain const char* insertion would stop at the first one and
        // write nothing.
        std::ofstream(data_dir() / "assets" / "clip.mp4", std::ios::binary) << std::string(
            "\0\0\0\x18"
            "ftypisom",
            12);
        // This literal has no embedded NUL, so streaming it as a const char* writes every byte.
        std::ofstream(data_dir() / "assets" / "cover.png", std::ios::binary)
            << "\x89PNG\r\n\x1A\nab";
    }

    fs::path data_dir() const { return temp_ / "VeltrimMedia"; }
    // The per-account session directory is where each test writes that account's scenario and
    // where evaluations() later reads back the calls the runtime received.
    fs::path session(const std::string& account_id) const {
        return data_dir() / "accounts" / account_id / "session";
    }

    // Starts the host without waiting for pages that the stand-in never renders.
    std::uint16_t start() {
        // Port 0 lets the system choose a free port, and listening_port() reports the one actually
        // bound; the tests treat a returned 0 as a failed start.
        server_ = std::make_unique<ServerProcess>(
            temp_.path(), std::vector<std::string>{"--port", "0", "--pauses", "none"});
        return server_->listening_port();
    }

    // The command's envelope {"ok", "body"} as the page receives it.
    nlohmann::json invoke(std::uint16_t port, const std::string& command,
                          const nlohmann::json& args) {
        const auto call = nlohmann::json{{"cmd", command}, {"args", args}}.dump();
        // Parsing with exceptions off turns a non-JSON reply into a discarded value, which then
        // fails the test's equality check instead of throwing inside the fixture.
        return nlohmann::json::parse(post(port, "/__invoke", call).body, nullptr, false);
    }

    // Saves the content, requests its publication and approves it: the execution id
    // and the approval's envelope.
    std::pair<std::string, nlohmann::json> publish(std::uint16_t port,
                                                   const std::string& account_id,
                                                   const std::string& title,
                                                   const std::string& body,
                                                   const std::string& asset) {
        // One video-format edit with an empty script and no schedule, referencing a single asset
        // by its file name under assets; the kind stays "video" even for the PNG used on the note
        // platform.
        const nlohmann::json edit = {{"accountId", account_id},
                                     {"format", "视频"},
                                     {"title", title},
                                     {"body", body},
                                     {"script", ""},
                                     {"scheduledTime", ""},
                                     {"assets", {{{"id", asset}, {"kind", "video"}}}}};
        const auto saved = invoke(port, "save_content", {{"edit", edit}});
        // The envelope's body is itself a JSON string, so it is parsed a second time to reach the
        // saved content's id.
        const auto content = nlohmann::json::parse(saved.value("body", ""), nullptr, false);
        const auto requested =
            invoke(port, "request_publish", {{"contentId", content.value("id", "")}});
        const auto execution = nlohmann::json::parse(requested.value("body", ""), nullptr, false);
        const std::string id = execution.value("executionId", "");
        // The three commands must run in this order: the content id from save_content feeds
        // request_publish, and the execution id it returns is what approve_publish acts on.
        return {id, invoke(port, "approve_publish", {{"executionId", id}})};
    }

    // Returns the execution's row first, then its receipt rows, so the result compares directly
    // against kPending and the other expected lists, whose columns are joined by '|' with NULL for
    // a missing work id.
    Rows stored(const std::string& execution_id) const {
        const fs::path app_db = data_dir() / "app.db";
        Rows found =
            rows(app_db, "SELECT status, steps FROM executions WHERE id = '" + execution_id + "'");
        for (auto& row :
             rows(app_db, "SELECT work_id, status, evidence FROM receipts WHERE execution_id = '" +
                              execution_id + "'")) {
            found.push_back(row);
        }
        return found;
    }

    // The expressions the stand-in was asked to evaluate for the account, in order.
    std::vector<std::string> evaluations(const std::string& account_id) const {
        std::vector<std::string> expressions;
        for (const auto& call : veltrim::testing::read_fake_calls(session(account_id))) {
            // Each logged call keeps its request as a JSON string, so it is parsed before its tool
            // and arguments can be checked.
            const auto request = nlohmann::json::parse(call["request"].get<std::string>());
            if (request["tool"] == "browser_evaluate")
                expressions.push_back(request["arguments"]["expression"]);
        }
        return expressions;
    }

    // Wraps a value in the nested result shape that a completed evaluation reply takes; replies
    // carrying "page" HTML or a flat result object are written out literally in the tests.
    static nlohmann::json completed(nlohmann::json value) {
        return {{"result", {{"result", std::move(value)}}}};
    }

    veltrim::testing::TempDir temp_{"stand-in-publish"};
    // Kept for the fixture's lifetime so the host process outlives every command a test sends.
    std::unique_ptr<ServerProcess> server_;
};

// The outcome both same-title tests expect: the execution stops at submitted_unverified after
// three steps, with one pending receipt that has no work id.
const Rows kPending = {
    R"(submitted_unverified|["requested","approved","submitted"])",
    "NULL|pending|执行器回执 state=pending：未回读到作品，保持待核验",
};

// Last week's work of the same title is on the works page; the new upload never shows.
TEST_F(StandInPublish, DouyinLeavesAnOlderWorkOfTheSameTitleAlone) {
    // Evaluation replies in order: the first returns true, then an assignment with one file, then
    // an empty string, then a works list whose only entry matches the title but has no id and an
    // older publish time.
    veltrim::testing::write_fake_scenario(
        session("dy-1"),
        {{"browser_snapshot",
          {{"result",
            {{"snapshot",
              "[@e7] input[text] \"标题\"\n[@e9] div[textbox] \"\"\n[@e20] button \"发布\""}}}}},
         {"browser_evaluate",
          {completed(true), completed({{"status", "assigned_unverified"}, {"count", 1}}),
           completed(""),
           completed({{{"work_id", nullptr},
                       {"work_url", nullptr},
                       {"title", "本周新品"},
                       {"video_count", 1},
                       {"status", "published"},
                       {"published_at", "2024年03月01日 10:00"}}})}}});
    const std::uint16_t port = start();
    ASSERT_NE(port, 0);

    // The caption differs from the older work's body; only the title matches.
    const auto [id, approved] = publish(port, "dy-1", "本周新品", "到店第二杯半价", "clip.mp4");

    // Approval still succeeds as a command, but reports pending with a null workId because no new
    // work was matched.
    EXPECT_EQ(approved, (nlohmann::json{{"ok", true},
                                        {"body", R"({"executionId":")" + id +
                                                     R"(","status":"pending","workId":null})"}}));
    EXPECT_EQ(stored(id), kPending);
    // Eight reads of the list, and the older work's edit page never opened.
    const auto asked = evaluations("dy-1");
    EXPECT_EQ(std::ranges::count(asked, std::string(platform_douyin::works_list_script())), 8);
    // Eleven evaluations in all means only three ran besides the eight list reads, so nothing
    // acted on the older entry.
    EXPECT_EQ(asked.size(), 11u);
}

TEST_F(StandInPublish, XiaohongshuLeavesAnOlderNoteOfTheSameTitleAlone) {
    // Replies follow the order of the later comment: probe, tab selection, upload assignment,
    // focus, then a list entry that, unlike the Douyin case, carries a work id and edit link, and
    // still must not be adopted because its publish time is older.
    veltrim::testing::write_fake_scenario(
        session("xhs-main"),
        {{"browser_snapshot",
          {{"result",
            {{"snapshot",
              "[@e3] input[text] \"标题\"\n[@e5] div[textbox] \"\"\n[@e9] xhs-publish-btn "
              "\"发布\""}}}}},
         {"browser_evaluate",
          {completed(true), completed({{"status", "tab_selected"}}),
           completed({{"status", "assigned_unverified"}}), completed({{"status", "host_focused"}}),
           completed({{{"work_id", "64aa01"},
                       {"work_url", "https://creator.xiaohongshu.com/publish/update?id=64aa01"},
                       {"title", "本周笔记"},
                       {"asset_count", 1},
                       {"published_at", "2024年03月01日 10:00"}}})}}});
    const std::uint16_t port = start();
    ASSERT_NE(port, 0);

    const auto [id, approved] = publish(port, "xhs-main", "本周笔记", "三套通勤搭配", "cover.png");

    EXPECT_EQ(approved, (nlohmann::json{{"ok", true},
                                        {"body", R"({"executionId":")" + id +
                                                     R"(","status":"pending","workId":null})"}}));
    EXPECT_EQ(stored(id), kPending);
    EXPECT_EQ(evaluations("xhs-main").size(), 12u);  // probe, tab, upload, focus and eight reads
}

// The caption script runs in Chromium behind the stand-in: a caption whose 40th unit
// is the first half of an emoji still gives a reply the host can read.
TEST_F(StandInPublish, DouyinCaptionWithAnEmojiAcrossThePreviewCut) {
    // In UTF-16 the emoji is a surrogate pair, so after 39 single-unit letters its first half is
    // unit 40 and its second half unit 41, and a 40-unit preview cut falls between them.
    const std::string caption = std::string(39, 'a') + "😀到店有礼";
    // The third reply is real HTML with a contenteditable box whose data-placeholder is the text
    // passed to caption_expression below; the list entry has a null publish time, and the final
    // href carries the mid that becomes the work id.
    veltrim::testing::write_fake_scenario(
        session("dy-1"),
        {{"browser_snapshot",
          {{"result", {{"snapshot", "[@e7] input[text] \"标题\"\n[@e20] button \"发布\""}}}}},
         {"browser_evaluate",
          {completed(true),
           completed({{"status", "assigned_unverified"}, {"count", 1}}),
           {{"page", R"(<div contenteditable="true" data-placeholder="添加作品简介"></div>)"}},
           completed(""),
           completed({{{"work_id", nullptr},
                       {"work_url", nullptr},
                       {"title", "周末新品"},
                       {"video_count", 1},
                       {"status", "published"},
                       {"published_at", nullptr}}}),
           {{"result", {{"clicked", true}}}},
           {{"result",
             {{"href",
               "https://creator.douyin.com/creator-micro/content/post/video?mid=7300001"}}}}}}});
    const std::uint16_t port = start();
    ASSERT_NE(port, 0);

    const auto [id, approved] = publish(port, "dy-1", "周末新品", caption, "clip.mp4");

    // The expected workId 7300001 is the mid query value from the last queued reply.
    EXPECT_EQ(approved,
              (nlohmann::json{{"ok", true},
                              {"body", R"({"executionId":")" + id +
                                           R"(","status":"verified","workId":"7300001"})"}}));
    EXPECT_EQ(stored(id), (Rows{R"(verified|["requested","approved","submitted","verified"])",
                                "7300001|verified|平台回读回执：workId=7300001，state=verified"}));
    const auto asked = evaluations("dy-1");
    // Guards the index below so a short run fails here instead of reading past the end.
    ASSERT_GE(asked.size(), 3u);
    // The third evaluation must be the exact caption expression built from this caption and
    // placeholder, proving the host sent the emoji-crossing text unchanged.
    EXPECT_EQ(asked[2], platform_douyin::caption_expression(caption, "添加作品简介"));
}

// A normal publication on each platform: the works page, read by the real works-list
// script in Chromium, lists the new work at the minute the platform took it, as
// "2024年3月8日 9:05" (no leading zeros), however long the approval took to get there,
// and the publication is verified with its work id.
TEST_F(StandInPublish, NormalPublicationsAreVerifiedWithTheirWorkIds) {
    // {taken_at} marks where the listing shows the new work's publish time, the minute described
    // in the comment above.
    const std::string works_page =
        R"(<div class="video-card-info-1"><p class="info-title-text-2">本周新品</p><span class="info-status-3">已发布)"
        R"(</span><div class="info-op-left-4">发布于 {taken_at} · 播放 0</div><span>编辑作品</span></div>)";
    // Each account has its own session, so the two scenarios queue their replies independently and
    // one server can run both publications.
    veltrim::testing::write_fake_scenario(
        session("dy-1"),
        {{"browser_snapshot",
          {{"result",
            {{"snapshot",
              "[@e7] input[text] \"标题\"\n[@e9] div[textbox] \"\"\n[@e20] button \"发布\""}}}}},
         {"browser_evaluate",
          {completed(true),
           completed({{"status", "assigned_unverified"}, {"count", 1}}),
           completed(""),
           {{"page", works_page}},
           {{"page", works_page}},
           {{"result",
             {{"href",
               "https://creator.douyin.com/creator-micro/content/post/video?mid=7300001"}}}}}}});
    // The note card shows a relative time rather than a clock time, and its edit link's id,
    // 64aa02, differs from the older note's 64aa01 in the earlier test.
    const std::string notes_page =
        R"(<section class="note-card"><div class="note-card__title">本周笔记</div><img>)"
        R"(<a href="https://creator.xiaohongshu.com/publish/update?id=64aa02">编辑</a>)"
        R"(<div class="note-card__time">发布于 刚刚</div></section>)";
    veltrim::testing::write_fake_scenario(session("xhs-main"),
                                          {{"browser_snapshot",
                                            {{"result",
                                              {{"snapshot",
                                                "[@e3] input[text] \"标题\"\n[@e5] div[textbox] "
                                                "\"\"\n[@e9] xhs-publish-btn \"发布\""}}}}},
                                           {"browser_evaluate",
                                            {completed(true),
                                             completed({{"status", "tab_selected"}}),
                                             completed({{"status", "assigned_unverified"}}),
                                             completed({{"status", "host_focused"}}),
                                             {{"page", notes_page}}}}});
    const std::uint16_t port = start();
    ASSERT_NE(port, 0);

    // The publications run one after the other against the same host, Douyin first.
    const auto [douyin_id, douyin_approved] =
        publish(port, "dy-1", "本周新品", "到店第二杯半价", "clip.mp4");
    const auto [xhs_id, xhs_approved] =
        publish(port, "xhs-main", "本周笔记", "三套通勤搭配", "cover.png");

    EXPECT_EQ(douyin_approved,
              (nlohmann::json{{"ok", true},
                              {"body", R"({"executionId":")" + douyin_id +
                                           R"(","status":"verified","workId":"7300001"})"}}));
    EXPECT_EQ(stored(douyin_id),
              (Rows{R"(verified|["requested","approved","submitted","verified"])",
                    "7300001|verified|平台回读回执：workId=7300001，state=verified"}));
    // The note platform's work id is expected to come from the id parameter of the card's edit
    // link.
    EXPECT_EQ(xhs_approved,
              (nlohmann::json{{"ok", true},
                              {"body", R"({"executionId":")" + xhs_id +
                                           R"(","status":"verified","workId":"64aa02"})"}}));
    EXPECT_EQ(stored(xhs_id),
              (Rows{R"(verified|["requested","approved","submitted","verified"])",
                    "64aa02|verified|平台回读回执：workId=64aa02，state=verified"}));
}

}  // namespace
}  // namespace veltrim::host::testing
