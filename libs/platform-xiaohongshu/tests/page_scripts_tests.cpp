/*
 * Runs the Xiaohongshu page scripts in a test page through run_page_cases and checks their
 * answers. It covers the login probe's boolean, the tab click and host focus with their effect on
 * the page, the note-list fields per card, and the error object a throwing script returns. Each
 * case gives text added to the page address, the HTML, the script and optionally an expression
 * whose value is reported as after.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "veltrim/platform-xiaohongshu/page_scripts.hpp"
#include "veltrim/testing/listed_time_table.hpp"
#include "veltrim/testing/page_runner.hpp"

using nlohmann::json;
using veltrim::testing::PageCase;
using namespace veltrim::platform_xiaohongshu;

namespace {

json values_of(const std::vector<json>& results) {
    json values = json::array();
    for (const json& result : results) {
        // A case that threw is kept whole, so its thrown report shows in the comparison. Otherwise
        // only the script's value is compared.
        values.push_back(result.contains("thrown") ? result : result["value"]);
    }
    return values;
}

}  // namespace

TEST(XiaohongshuPageScripts, LoginProbe) {
    const std::string probe = login_probe_script();
    // The first page has both an avatar and a creator tab, but its address contains /login, which
    // wins. The sixth has a user element outside .side-bar and an img without the avatar class, so
    // nothing matches.
    const auto results = veltrim::testing::run_page_cases({
        {"?redirect=/login/qrcode", R"(<img class="avatar"><div class="creator-tab"></div>)",
         probe},
        {"", R"(<img class="avatar">)", probe},
        {"", R"(<div class="user-info"></div>)", probe},
        {"", R"(<nav class="side-bar"><span class="user"></span></nav>)", probe},
        {"", R"(<div class="creator-tab">上传视频</div>)", probe},
        {"", R"(<div class="user"></div><img><nav class="side-bar"></nav>)", probe},
        {"", "", probe},
    });
    EXPECT_EQ(values_of(results), json::parse("[false, true, true, true, true, false, false]"));
}

TEST(XiaohongshuPageScripts, TabAndFocus) {
    // Each tab logs its id when clicked.
    const std::string tabs =
        R"(<p id="log"></p>
        <div class="creator-tab" id="video" onclick="log.textContent += this.id">上传视频</div>
        <div class="creator-tab" id="note" onclick="log.textContent += this.id"><span>上传图文</span></div>
        <div class="creator-tab" id="second" onclick="log.textContent += this.id">上传图文</div>)";
    const std::string focused =
        "[document.activeElement.id || document.activeElement.tagName,"
        " document.activeElement.getAttribute('tabindex')]";
    // The note tab is found through its nested span's text, and find stops there, so the later
    // "second" tab is never clicked. A button with the same text is no .creator-tab. Only the
    // first xhs-publish-btn is focused; without one, the body keeps focus and has no tabindex.
    const auto results = veltrim::testing::run_page_cases({
        {"", tabs, tab_script(), "log.textContent"},
        {"",
         R"(<p id="log"></p><div class="creator-tab" onclick="log.textContent += 'x'">上传视频</div>
            <button onclick="log.textContent += 'y'">上传图文</button>)",
         tab_script(), "log.textContent"},
        {"",
         R"(<button id="other"></button><xhs-publish-btn id="host"><button>发布</button></xhs-publish-btn>
            <xhs-publish-btn id="later"></xhs-publish-btn>)",
         focus_script(), focused},
        {"", R"(<button id="publish">发布</button>)", focus_script(), focused},
    });
    EXPECT_EQ(json(results), json::parse(R"([
        {"value": {"status": "tab_selected"}, "after": "note"},
        {"value": {"status": "tab_missing"}, "after": ""},
        {"value": {"status": "host_focused"}, "after": ["host", "0"]},
        {"value": {"status": "host_missing"}, "after": ["BODY", null]}
    ])"));
}

TEST(XiaohongshuPageScripts, NoteList) {
    // The cards cover each source of an id: the edit link, a percent-encoded edit link, and
    // data-impression as an object's noteId, a plain string or a number.
    const std::string cards = R"(
      <section class="note-card">
        <div class="note-card__title" title="春日穿搭">春日穿…</div>
        <img><img>
        <a href="https://www.xiaohongshu.com/explore/6650b2">查看</a>
        <a href="/publish/update?id=6650b2&amp;source=list">编辑</a>
        <div class="note-card__time">发布于
          2024年03月08日 10:01</div>
      </section>
      <section class="note-card">
        <span class="note-card__title" title="">　 夏日 清单
        </span>
        <a href="https://creator.xiaohongshu.com/publish/update?id=%E7%AC%94%E8%AE%B0">编辑</a>
        <div class="note-card__time">昨天 10:01</div>
      </section>
      <section class="note-card" data-impression='{"noteTarget": {"value": {"noteId": "abc123"}}}'>
        <div class="note-card__title">坏链接</div>
        <a href="https://creator.xiaohongshu.com/publish/update?id=%E0%A4%A">编辑</a>
        <div><img></div>
        <p>2024年03月01日 10:00</p>
      </section>
      <section class="note-card" data-impression='{"noteTarget": {"value": "def456"}}'></section>
      <section class="note-card" data-impression='{"noteTarget": {"value": {"noteId": 778}}}'></section>
      <section class="note-card" data-impression='{"noteTarget": {"value": {"noteId": ""}}}'>
        <a href="https://creator.xiaohongshu.com/publish/update?id=&amp;x=1">编辑</a>
      </section>
      <section class="note-card" data-impression='{"noteTarget": {"value": ""}}'></section>
      <section class="note-card" data-impression='{oops'></section>
      <section class="note-card" data-impression='{"noteTarget": {}}'></section>
      <section class="note-card">
        <a href="https://creator.xiaohongshu.com/publish/update?id=%ZZ">编辑</a>
      </section>
      <div class="note-card__title">不在卡片里</div>
    )";
    // The second page has no .note-card, so the script answers an empty array.
    const auto results = veltrim::testing::run_page_cases({
        {"", cards, note_list_script()},
        {"", "<p>还没有笔记</p>", note_list_script()},
    });
    const auto note = [](json id, json url, const char* title, int images,
                         json published_at = nullptr) {
        return json{{"work_id", id},
                    {"work_url", url},
                    {"title", title},
                    {"asset_count", images},
                    {"published_at", published_at}};
    };
    // First card: the relative edit link comes back as the absolute href resolved against the test
    // page's file address. The id stops at &, and the title attribute wins over the truncated
    // text.
    const json expected_cards = {
        note("6650b2", "file:///publish/update?id=6650b2&source=list", "春日穿搭", 2,
             "2024年03月08日 10:01"),
        // Read or not, a time shown is handed on for the read-back to judge.
        note("笔记", "https://creator.xiaohongshu.com/publish/update?id=%E7%AC%94%E8%AE%B0",
             "夏日 清单", 0, "昨天 10:01"),
        // A malformed escape in the link leaves the id to data-impression; a time outside
        // the card's time element is not its publication time.
        note("abc123", "https://creator.xiaohongshu.com/publish/update?id=%E0%A4%A", "坏链接", 1),
        note("def456", nullptr, "", 0),
        note("778", nullptr, "", 0),
        note(nullptr, "https://creator.xiaohongshu.com/publish/update?id=&x=1", "", 0),
        note(nullptr, nullptr, "", 0),
        note(nullptr, nullptr, "", 0),
        note(nullptr, nullptr, "", 0),
        note(nullptr, "https://creator.xiaohongshu.com/publish/update?id=%ZZ", "", 0),
    };
    EXPECT_EQ(values_of(results), (json{expected_cards, json::array()}));
}

// Every time of the table in a note card's time element among other words: the note
// list hands on exactly the time the table says, or null where it shows none.
TEST(XiaohongshuPageScripts, NoteListHandsOnEachListedTimeWhole) {
    // Each row pairs a shown text with the time the listed-time script should hand on, or none.
    const auto rows = veltrim::testing::listed_time_table();
    ASSERT_FALSE(rows.empty());
    std::string page;
    json expected = json::array();
    for (const auto& row : rows) {
        // Wrapping the time between other words checks that only the time itself is handed on, not
        // the surrounding text.
        page += R"(<section class="note-card"><div class="note-card__title">本周笔记</div>)"
                R"(<div class="note-card__time">发布于 )" +
                row.shown + " · 浏览 12</div></section>";
        expected.push_back(row.text ? json(*row.text) : json(nullptr));
    }
    const auto results = veltrim::testing::run_page_cases({{"", page, note_list_script()}});
    ASSERT_EQ(results.size(), 1u);
    json listed = json::array();
    for (const json& note : results[0]["value"]) listed.push_back(note["published_at"]);
    EXPECT_EQ(listed, expected);
}

TEST(XiaohongshuPageScripts, AThrowingScriptAnswersAPageError) {
    // The first case's after-expression replaces querySelector for every document, and the second
    // case's answer shows the patch still in place. The login probe's throw therefore comes back
    // through the catch as a status error object carrying the stringified TypeError.
    const auto results = veltrim::testing::run_page_cases({
        {"", "", "null",
         "Document.prototype.querySelector = function () { throw new TypeError('页面坏了'); }"},
        {"", R"(<img class="avatar">)", login_probe_script()},
    });
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(
        results[1],
        json::parse(
            R"({"value": {"status": "error", "error": "TypeError: 页面坏了"}, "after": null})"));
}
