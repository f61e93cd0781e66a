/*
 * Tests the Xiaohongshu publish flow against ScriptedPage, an in-memory BrowserTools whose
 * operations answer from per-operation lists, and once end to end through a fake session bridge.
 * The case table checks, for each way a step can fail, the final result, the pauses, the last call
 * and the number of evaluations. Other tests pin the exact call order, show that a refused
 * submission mark stops before Enter, and check each phase's evidence. They also cover which
 * arguments are read, the page addresses and selectors, and which listed note the read-back takes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "veltrim/platform-runtime/asset_assignment.hpp"
#include "veltrim/platform-runtime/runtime_layout.hpp"
#include "veltrim/platform-xiaohongshu/page_scripts.hpp"
#include "veltrim/platform-xiaohongshu/publish_flow.hpp"
#include "veltrim/testing/fake_runtime.hpp"
#include "veltrim/testing/submit_mark.hpp"
#include "veltrim/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using namespace veltrim::platform_runtime;
using namespace veltrim::platform_xiaohongshu;
using veltrim::agent_harness::HarnessError;
using veltrim::testing::RecordingSubmitMark;

namespace {

using Answer = BridgeResult<json>;
using Script = std::map<std::string, std::vector<Answer>>;

// Builds the invalid-request error whose display text the flow's messages embed.
Answer bridge_error(std::string text) {
    return std::unexpected(HarnessError::invalid_request(std::move(text)));
}

// A creator page scripted per operation: the n-th call of an operation takes its n-th
// answer, the last one repeating. Evaluations are told apart by the page script they
// run ("login", "tab", "focus", "notes") and pass the page-error rule like the bridge
// tools do. Every call is logged; pauses also go to the recording pacer.
class ScriptedPage final : public BrowserTools {
  public:
    explicit ScriptedPage(Script script) : script_(std::move(script)) {}

    // Every operation, pauses included, appends one line here. count matches by prefix, so
    // count("evaluate ") tallies all four script kinds.
    std::vector<std::string> calls;
    RecordingPacer pacer;

    int count(std::string_view prefix) const {
        return static_cast<int>(std::ranges::count_if(
            calls, [&](const std::string& call) { return call.starts_with(prefix); }));
    }

    BridgeResult<json> navigate(const std::string& url) override {
        return next("navigate", "navigate " + url);
    }
    // A scripted snapshot has to be a JSON string, or get<std::string> throws.
    BridgeResult<std::string> snapshot() override {
        auto answer = next("snapshot", "snapshot");
        if (!answer) return std::unexpected(answer.error());
        return answer->get<std::string>();
    }
    // names is rebuilt per call, and at() throws std::out_of_range for any expression that is not
    // one of the four page scripts, so an unexpected script stops the test. A scripted page error
    // becomes a failure through reject_page_error, as in the bridge tools.
    BridgeResult<json> evaluate(const std::string& expression) override {
        const std::map<std::string, std::string> names = {{login_probe_script(), "login"},
                                                          {tab_script(), "tab"},
                                                          {focus_script(), "focus"},
                                                          {note_list_script(), "notes"}};
        const std::string& name = names.at(expression);
        auto answer = next(name, "evaluate " + name);
        if (!answer) return answer;
        return reject_page_error(*std::move(answer));
    }
    BridgeResult<json> type_text(const std::string& ref, const std::string& text) override {
        return next("type_text", "type_text " + ref + " " + text);
    }
    BridgeResult<json> click(const std::string& ref) override {
        return next("click", "click " + ref);
    }
    BridgeResult<json> assign_files(const std::string& selector,
                                    const std::vector<std::string>& paths) override {
        return next("assign_files", "assign_files " + selector + " " + json(paths).dump());
    }
    BridgeResult<json> press_key(const std::string& key) override {
        return next("press_key", "press_key " + key);
    }
    BridgeResult<void> pause_publish() override { return pause("pause_publish", 6s); }
    BridgeResult<void> pause_short() override { return pause("pause_short", 2s); }
    BridgeResult<void> pause_long() override { return pause("pause_long", 4s); }

  private:
    // Logs the call before answering. An unscripted operation answers JSON null. Otherwise the
    // n-th call takes entry n, clamped to the last, so {false, true} answers false once and true
    // from then on. A scripted operation must hold at least one answer.
    Answer next(const std::string& operation, std::string call) {
        calls.push_back(std::move(call));
        const auto it = script_.find(operation);
        if (it == script_.end()) return json(nullptr);
        const auto used = static_cast<std::size_t>(count_[operation]++);
        return it->second[std::min(used, it->second.size() - 1)];
    }
    // A scripted failure returns before the pacer is reached, so a failed pause is logged as a
    // call but is missing from pacer.pauses().
    BridgeResult<void> pause(const std::string& operation, std::chrono::seconds duration) {
        auto answer = next(operation, operation);
        if (!answer) return std::unexpected(answer.error());
        pacer.pause(duration);
        return {};
    }

    Script script_;
    std::map<std::string, int> count_;
};

// The title ref e3 is found because its label contains 标题, the body ref e5 by its empty name, and
// the host e9 by its xhs-publish-btn role.
const char* const publish_snapshot = R"([@e1] heading "发布图文笔记"
  [@e3] input[text] "填写标题会有更多赞哦～"
  [@e5] div[textbox] ""
  [@e9] xhs-publish-btn "发布"
)";

// Both notes carry the wanted title; only new_note has the two images publish_args sends, so
// old_note's count rules it out.
const json old_note = {{"work_id", "64aa01"},
                       {"work_url", "https://creator.xiaohongshu.com/publish/update?id=64aa01"},
                       {"title", "春日穿搭"},
                       {"asset_count", 3}};
const json new_note = {{"work_id", "6650b2"},
                       {"work_url", "https://creator.xiaohongshu.com/publish/update?id=6650b2"},
                       {"title", "春日穿搭"},
                       {"asset_count", 2}};

// A page on which everything goes well, with the given operations scripted otherwise.
Script happy_page(Script changes = {}) {
    // Operations absent here, such as navigate, type_text, press_key and the pauses, answer null
    // or succeed by ScriptedPage's defaults.
    Script script = {
        {"snapshot", {json(publish_snapshot)}},
        {"login", {json(true)}},
        {"tab", {json{{"status", "tab_selected"}}}},
        {"assign_files", {json{{"status", "assigned_unverified"}, {"count", 2}}}},
        {"focus", {json{{"status", "host_focused"}}}},
        {"notes", {json{old_note, new_note}}},
    };
    // A change replaces an operation's whole answer list rather than merging into it.
    for (auto& [operation, answers] : changes) script[operation] = std::move(answers);
    return script;
}

// A number and a null among the paths are dropped: two images go.
const json publish_args = {{"accountId", "xhs-main"},
                           {"title", "春日穿搭"},
                           {"body", "三套通勤搭配\n#春日"},
                           {"assetPaths", {"/assets/a.png", 7, nullptr, "/assets/b.jpg"}}};

// Reduces a result to the fields the tables compare: the error text and afterSubmit flag, or the
// status and workId.
std::string display(const PublishResult& result) {
    if (!result) {
        return json{{"error", result.error().display()},
                    {"afterSubmit", result.error().after_submit}}
            .dump();
    }
    return json{{"status", result->status},
                {"workId", result->work_id ? json(*result->work_id) : json(nullptr)}}
        .dump();
}

std::vector<std::chrono::milliseconds> seconds(std::initializer_list<int> values) {
    std::vector<std::chrono::milliseconds> out;
    for (int s : values) out.emplace_back(std::chrono::seconds(s));
    return out;
}

// A prepare phase ending in needs_user, a needed login included, comes back from the flow as an
// error with this text and afterSubmit false.
std::string prepare_failed(const std::string& message) {
    return json{{"error", "invalid request: 准备阶段失败: NeedsUser(\"" + message + "\")"},
                {"afterSubmit", false}}
        .dump();
}

// The same for the submit phase; after_submit tells whether the Enter may have reached the page.
std::string submit_failed(const std::string& message, bool after_submit) {
    return json{{"error", "invalid request: 提交阶段失败: NeedsUser(\"" + message + "\")"},
                {"afterSubmit", after_submit}}
        .dump();
}

// The result whenever the note is not confirmed, including when the read-back itself fails.
const std::string pending = R"({"status":"pending","workId":null})";

}  // namespace

// Happy-path trace: a 2-second pause after opening the upload page, 6 after assigning files, 4
// after Enter and 2 on the management page, with four evaluations (login, tab, focus, notes). Each
// extra login read adds one 2-second pause and one evaluation. Success on the third probe
// therefore gives {2,2,2,6,4,2} and 6 evaluations, and eight unconfirmed reads give eight 2s and
// 8. A text "true" is not the boolean the predicate accepts.
TEST(XiaohongshuPublish, AnswersAndStopsAsThePageAllows) {
    // Whichever call a case scripts to fail returns boom, and its text reappears inside the phase
    // message after the invalid request prefix.
    const auto boom = bridge_error("浏览器工具未完成（error：page crashed）");
    const std::string boom_text = "invalid request: 浏览器工具未完成（error：page crashed）";
    // Every case opens the upload page first, and the loop checks that for each of them.
    const std::string upload = "navigate https://creator.xiaohongshu.com/publish/publish";
    // A case names the changed operations, the displayed result, the pacer's pauses, the last
    // logged call and how many evaluations ran.
    const struct {
        const char* name;
        Script changes;
        std::string answer;
        // Prepare failures stop at or before pause_publish, so they show at most {2, 6}. Submit
        // failures stop before pause_long, because a failed pause is not recorded. A failing
        // second Tab leaves afterSubmit false since no mark was recorded yet; a failing Enter or
        // settling pause leaves it true.
        std::vector<std::chrono::milliseconds> pauses;
        // last_call shows where the flow stopped. For example, the body-editor case stops after
        // typing the title into e3.
        std::string last_call;
        // Read-back trouble never fails the result. Eight empty lists give 11 pauses: 2, 6 and 4,
        // then one 2 after opening the management page and seven between the eight reads. They
        // also give 11 evaluations. A failing navigate or note list likewise ends pending.
        int evaluations;
    } cases[] = {
        {"happy path",
         {},
         R"({"status":"verified","workId":"6650b2"})",
         seconds({2, 6, 4, 2}),
         "evaluate notes",
         4},
        {"logged in on the third probe; a text true does not count",
         {{"login", {json(false), json("true"), json(true)}}},
         R"({"status":"verified","workId":"6650b2"})",
         seconds({2, 2, 2, 6, 4, 2}),
         "evaluate notes",
         6},
        {"login never confirmed",
         {{"login", {json(false)}}},
         prepare_failed("需要店主扫码登录"),
         seconds({2, 2, 2, 2, 2, 2, 2, 2}),
         "evaluate login",
         8},
        {"login probe fails on its second call",
         {{"login", {json(nullptr), boom}}},
         prepare_failed("登录态探测失败: " + boom_text),
         seconds({2, 2}),
         "evaluate login",
         2},
        {"the tab missing",
         {{"tab", {json{{"status", "tab_missing"}}}}},
         prepare_failed("页面未找到「上传图文」tab"),
         seconds({2}),
         "evaluate tab",
         2},
        {"an evaluate answer with status error",
         {{"tab", {json{{"status", "error"}, {"error", "TypeError: tab is null"}}}}},
         prepare_failed(
             "切换「上传图文」tab 失败: invalid request: 页面求值失败：TypeError: tab is null"),
         seconds({2}),
         "evaluate tab",
         2},
        {"an asset refused",
         {{"assign_files", {bridge_error("素材必须非空且不超过 10 MiB：/assets/a.png")}}},
         prepare_failed("赋素材失败: invalid request: 素材必须非空且不超过 10 MiB：/assets/a.png"),
         seconds({2}),
         R"(assign_files input[type=file] ["/assets/a.png","/assets/b.jpg"])",
         2},
        {"the title input missing",
         {{"snapshot", {json("[@e5] div[textbox] \"\"\n[@e9] xhs-publish-btn \"发布\"")}}},
         prepare_failed("页面未找到标题输入框"),
         seconds({2, 6}),
         "snapshot",
         2},
        {"the body editor missing",
         {{"snapshot", {json("[@e3] input[text] \"标题\"\n[@e9] xhs-publish-btn \"发布\"")}}},
         prepare_failed("页面未找到正文编辑区"),
         seconds({2, 6}),
         "type_text e3 春日穿搭",
         2},
        {"the publish host missing",
         {{"focus", {json{{"status", "host_missing"}}}}},
         submit_failed("页面未找到发布按钮", false),
         seconds({2, 6}),
         "evaluate focus",
         3},
        {"the focus script failing",
         {{"focus", {boom}}},
         submit_failed("定位发布按钮失败: " + boom_text, false),
         seconds({2, 6}),
         "evaluate focus",
         3},
        {"the second Tab failing",
         {{"press_key", {json(nullptr), boom}}},
         submit_failed("切换发布按钮焦点失败: " + boom_text, false),
         seconds({2, 6}),
         "press_key Tab",
         3},
        {"the Enter failing",
         {{"press_key", {json(nullptr), json(nullptr), boom}}},
         submit_failed("点击发布失败: " + boom_text, true),
         seconds({2, 6}),
         "press_key Enter",
         3},
        {"the settling pause failing",
         {{"pause_long", {boom}}},
         submit_failed("等待发布请求发出失败: " + boom_text, true),
         seconds({2, 6}),
         "pause_long",
         3},
        {"the note not found after eight reads",
         {{"notes", {json::array()}}},
         pending,
         seconds({2, 6, 4, 2, 2, 2, 2, 2, 2, 2, 2}),
         "evaluate notes",
         11},
        {"the management page not opening",
         {{"navigate", {json(nullptr), boom}}},
         pending,
         seconds({2, 6, 4}),
         "navigate https://creator.xiaohongshu.com/creator/notemanage",
         3},
        {"the note list failing",
         {{"notes", {json::array(), boom}}},
         pending,
         seconds({2, 6, 4, 2, 2}),
         "evaluate notes",
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPage page(happy_page(c.changes));
        RecordingSubmitMark mark;
        // Each case builds a fresh page and mark, so no answer counter carries over between cases.
        EXPECT_EQ(display(xhs_publish(page, publish_args, mark, {})), c.answer);
        EXPECT_EQ(page.pacer.pauses(), c.pauses);
        ASSERT_FALSE(page.calls.empty());
        EXPECT_EQ(page.calls.front(), upload);
        EXPECT_EQ(page.calls.back(), c.last_call);
        EXPECT_EQ(page.count("evaluate "), c.evaluations);
    }
}

TEST(XiaohongshuPublish, HappyPathCallsInOrder) {
    ScriptedPage page(happy_page());
    RecordingSubmitMark mark;
    // on_mark logs into the page's call list, which places the submission mark between the second
    // Tab and Enter in the order checked below.
    mark.on_mark = [&] { page.calls.emplace_back("mark"); };
    ASSERT_TRUE(xhs_publish(page, publish_args, mark, {}));
    // Two snapshots are taken: one for the title and body refs, and one after the focus script for
    // the host ref.
    EXPECT_EQ(page.calls, (std::vector<std::string>{
                              "navigate https://creator.xiaohongshu.com/publish/publish",
                              "pause_short",
                              "evaluate login",
                              "evaluate tab",
                              R"(assign_files input[type=file] ["/assets/a.png","/assets/b.jpg"])",
                              "pause_publish",
                              "snapshot",
                              "type_text e3 春日穿搭",
                              "type_text e5 三套通勤搭配\n#春日",
                              "evaluate focus",
                              "snapshot",
                              "press_key Tab",
                              "press_key Tab",
                              "mark",
                              "press_key Enter",
                              "pause_long",
                              "navigate https://creator.xiaohongshu.com/creator/notemanage",
                              "pause_short",
                              "evaluate notes",
                          }));
}

TEST(XiaohongshuPublish, ASubmissionThatCannotBeRecordedIsNeverSent) {
    ScriptedPage page(happy_page());
    RecordingSubmitMark mark;
    // The refusal makes recording fail, so the flow stops after both Tabs with afterSubmit false
    // and Enter is never pressed. The mark is still attempted once.
    mark.refusal = "执行 exec-1 状态为 takeover，不能提交";

    EXPECT_EQ(
        display(xhs_publish(page, publish_args, mark, {})),
        submit_failed("发布前登记失败，未点击发布: 执行 exec-1 状态为 takeover，不能提交", false));
    EXPECT_EQ(mark.marks, 1);
    EXPECT_EQ(page.count("press_key Enter"), 0);
    EXPECT_EQ(page.calls.back(), "press_key Tab");
}

TEST(XiaohongshuPublish, PhasesKeepTheirEvidence) {
    const XhsPublishInput input = xhs_publish_input(publish_args);
    const CreatorPages pages = xhs_pages();
    RecordingSubmitMark mark;
    {
        ScriptedPage page(happy_page());
        // assigned:2_assets counts the two text paths left from publish_args, and e3 and e5 come
        // from publish_snapshot.
        EXPECT_EQ(xhs_prepare(page, pages, input),
                  (PublishOutcome{
                      {"account:xhs-account", "navigated", "page_ready", "logged_in", "tab:note",
                       "assigned:2_assets", "form_ready", "filled:title=e3,body=e5"},
                      std::nullopt,
                      std::nullopt,
                      PublishStatus::prepared()}));
        // Called without a clock, relying on the clock parameter's default.
        const XhsSubmitted submitted = xhs_submit(page, mark);
        EXPECT_EQ(submitted.outcome,
                  (PublishOutcome{{"focused:e9", "submitted:key=Enter,ref=e9", "submit_settled"},
                                  std::nullopt,
                                  std::nullopt,
                                  PublishStatus::submitted_unverified()}));
        EXPECT_TRUE(submitted.submit_sent);
        // With an empty guard and the default list, new_note is taken on the first read, hence
        // reads:1.
        EXPECT_EQ(xhs_read_back(page, pages, input.title, input.asset_paths.size(), {}),
                  (PublishOutcome{{"manage_page", "list_ready", "reads:1", "verified"},
                                  "6650b2",
                                  new_note["work_url"].get<std::string>(),
                                  PublishStatus::verified()}));
    }
    {
        ScriptedPage page(happy_page({{"login", {json(false)}}}));
        EXPECT_EQ(xhs_prepare(page, pages, input),
                  (PublishOutcome{{"account:xhs-account", "navigated", "page_ready", "needs_login"},
                                  std::nullopt,
                                  std::nullopt,
                                  PublishStatus::needs_user("需要店主扫码登录")}));
    }
    {
        ScriptedPage page(happy_page({{"tab", {json{{"status", "tab_missing"}}}}}));
        // A phase that fails with only a message ends its evidence with failed and reports the
        // message as needs_user.
        EXPECT_EQ(xhs_prepare(page, pages, input),
                  (PublishOutcome{
                      {"account:xhs-account", "navigated", "page_ready", "logged_in", "failed"},
                      std::nullopt,
                      std::nullopt,
                      PublishStatus::needs_user("页面未找到「上传图文」tab")}));
    }
    {
        ScriptedPage page(
            happy_page({{"press_key", {json(nullptr), json(nullptr), bridge_error("x")}}}));
        // Enter failed, yet submit_sent is true: the mark was recorded and the key may have
        // reached the page.
        const XhsSubmitted submitted = xhs_submit(page, mark);
        EXPECT_EQ(submitted.outcome.evidence, (std::vector<std::string>{"focused:e9", "failed"}));
        EXPECT_TRUE(submitted.submit_sent);
    }
    {
        // A note known only by its data-impression has no address, but still its id.
        json note = new_note;
        note["work_url"] = nullptr;
        // The first read is empty and the second holds the note, hence reads:2. A null work_url
        // gives no url, but the id still verifies.
        ScriptedPage page(happy_page({{"notes", {json::array(), json::array({note})}}}));
        EXPECT_EQ(xhs_read_back(page, pages, input.title, input.asset_paths.size(), {}),
                  (PublishOutcome{{"manage_page", "list_ready", "reads:2", "verified"},
                                  "6650b2",
                                  std::nullopt,
                                  PublishStatus::verified()}));
    }
    {
        // Eight empty reads, the page_reads limit, end in not_found while the status stays
        // submitted_unverified.
        ScriptedPage page(happy_page({{"notes", {json::array()}}}));
        EXPECT_EQ(xhs_read_back(page, pages, input.title, input.asset_paths.size(), {}),
                  (PublishOutcome{{"manage_page", "list_ready", "reads:8", "not_found"},
                                  std::nullopt,
                                  std::nullopt,
                                  PublishStatus::submitted_unverified()}));
    }
    {
        // The new note's id is another publication's, and an older note of the title
        // was published before the submission: each said once, and nothing taken.
        json older = old_note;
        older["asset_count"] = 2;
        older["published_at"] = "2024年03月01日 10:00";
        ScriptedPage page(happy_page({{"notes", {json{new_note, older}}}}));
        // The guard sets a submission day a week after the older note's listed time and lists
        // 6650b2 as an id another receipt holds.
        const ReadBackGuard guard{std::chrono::sys_days{std::chrono::year{2024} / 3 / 8},
                                  {"6650b2"}};
        EXPECT_EQ(
            xhs_read_back(page, pages, input.title, input.asset_paths.size(), guard),
            (PublishOutcome{{"manage_page", "list_ready", "skipped:held_by_receipt(6650b2)",
                             "skipped:before_submit(2024年03月01日 10:00)", "reads:8", "not_found"},
                            std::nullopt,
                            std::nullopt,
                            PublishStatus::submitted_unverified()}));
        // Through the full flow, the same list with that id claimed also ends pending, so no note
        // is verified.
        ScriptedPage publishing(happy_page({{"notes", {json{new_note, older}}}}));
        RecordingSubmitMark mark;
        EXPECT_EQ(
            display(xhs_publish(publishing, publish_args, mark, {.claimed_work_ids = {"6650b2"}})),
            R"({"status":"pending","workId":null})");
    }
}

TEST(XiaohongshuPublish, ReadsOnlyTitleBodyAndAssetPaths) {
    // Args that are not an object, fields of the wrong type and an assetPaths that is not an array
    // all read as empty values. Only the text entries of an assetPaths array survive.
    const struct {
        json args;
        std::string title;
        std::string body;
        std::vector<std::string> paths;
    } cases[] = {
        {json::object(), "", "", {}},
        {json::array({"title"}), "", "", {}},
        {{{"title", 5}, {"body", nullptr}, {"assetPaths", "/assets/a.png"}}, "", "", {}},
        // Nothing is trimmed, and no other key stands in for a missing one.
        {{{"title", " 春日 "}, {"caption", "简介"}, {"assetPaths", {1, "a", {{"p", "b"}}, "c"}}},
         " 春日 ",
         "",
         {"a", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const XhsPublishInput input = xhs_publish_input(c.args);
        EXPECT_EQ(input.title, c.title);
        EXPECT_EQ(input.body, c.body);
        EXPECT_EQ(input.asset_paths, c.paths);
    }
}

TEST(XiaohongshuPublish, PagesAndSelectors) {
    // caption_placeholder stays empty and the button selectors are button and 发布, while the flow
    // reaches the control through the xhs-publish-btn host.
    EXPECT_EQ(xhs_pages(), (CreatorPages{"https://creator.xiaohongshu.com/publish/publish",
                                         "https://creator.xiaohongshu.com/creator/notemanage",
                                         {"input[type=file]", "input[text]", "标题", "div[textbox]",
                                          "", "button", "发布"}}));
}

// Only a note of this publication qualifies: the title's words, an id, the
// number of images, and neither published before the submission nor held by another
// publication's receipt. No other note of the title stands in for it.
TEST(XiaohongshuPickNote, TakesOnlyTheNewNoteWithTheImageCount) {
    // Both notes carry the wanted title, one with three images and one with two, so the asked
    // count alone tells them apart.
    const json same_title_other_count = {
        {"work_id", "a1"}, {"work_url", nullptr}, {"title", "春日穿搭"}, {"asset_count", 3}};
    const json same_title_two = {
        {"work_id", "b2"}, {"work_url", nullptr}, {"title", "春日穿搭"}, {"asset_count", 2}};
    const auto with = [](json note, const char* key, json value) {
        note[key] = std::move(value);
        return note;
    };
    // 2024年03月08日 10:00 in Beijing.
    const auto submitted_at =
        std::chrono::sys_days{std::chrono::year{2024} / 3 / 8} + std::chrono::hours{2};
    // A guard with only a submission time and no claimed ids.
    const ReadBackGuard after_submit{submitted_at, {}};
    // A count of 5 fits neither note, and text or negative counts fail is_count. A note with an
    // empty id leaves the count-3 pair open, so neither is taken. A list wrapped in an object
    // answers nothing.
    const struct {
        const char* name;
        json notes;
        std::string title;
        std::size_t count;
        json picked;  // null when nothing is picked
        // Defaults to an empty guard, so only the cases that name one check listed times or
        // claimed ids.
        ReadBackGuard guard{};
    } cases[] = {
        {"the image count decides",
         {same_title_other_count, same_title_two},
         "春日穿搭",
         2,
         same_title_two},
        {"no count matches: nothing",
         {same_title_other_count, same_title_two},
         "春日穿搭",
         5,
         nullptr},
        // Either could be this publication's: neither is taken.
        {"a note without an id still counts",
         {with(same_title_other_count, "work_id", ""), same_title_other_count},
         "春日穿搭",
         3,
         nullptr},
        {"a null id is no candidate",
         {with(same_title_two, "work_id", nullptr)},
         "春日穿搭",
         2,
         nullptr},
        {"entries that are no objects are skipped",
         {"春日穿搭", 5, same_title_two},
         "春日穿搭",
         2,
         same_title_two},
        {"titles match by their words", {same_title_two}, "春日穿搭 ", 2, same_title_two},
        {"a blank at a card title's end is no word",
         {with(same_title_two, "title", "春日穿搭 ")},
         "春日穿搭",
         2,
         with(same_title_two, "title", "春日穿搭 ")},
        {"other words differ",
         {with(same_title_two, "title", "春日 穿搭")},
         "春日穿搭",
         2,
         nullptr},
        {"full-width letters differ", {with(same_title_two, "title", "ＡＢ")}, "AB", 2, nullptr},
        {"an empty title finds empty card titles",
         {same_title_two, with(same_title_other_count, "title", "")},
         "",
         3,
         with(same_title_other_count, "title", "")},
        {"a count given as 2.0 is whole",
         {same_title_other_count, with(same_title_two, "asset_count", 2.0)},
         "春日穿搭",
         2,
         with(same_title_two, "asset_count", 2.0)},
        {"a count given as text or negative does not match",
         {with(same_title_two, "asset_count", "2"),
          with(same_title_other_count, "asset_count", -2)},
         "春日穿搭",
         2,
         nullptr},
        {"not a list", {{"notes", json::array({same_title_two})}}, "春日穿搭", 2, nullptr},
        {"an empty list", json::array(), "春日穿搭", 2, nullptr},
        {"last week's note of the title is passed by for the new one",
         {with(same_title_two, "published_at", "2024年03月01日 10:00"),
          with(same_title_other_count, "asset_count", 2)},
         "春日穿搭",
         2,
         with(same_title_other_count, "asset_count", 2),
         after_submit},
        {"last week's note alone: nothing",
         {with(same_title_two, "published_at", "2024年03月01日 10:00")},
         "春日穿搭",
         2,
         nullptr,
         after_submit},
        {"two minutes before the submission is not before it",
         {with(same_title_two, "published_at", "2024年03月08日 09:58")},
         "春日穿搭",
         2,
         with(same_title_two, "published_at", "2024年03月08日 09:58"),
         after_submit},
        {"a time the page did not give leaves the title to decide",
         {with(same_title_two, "published_at", nullptr)},
         "春日穿搭",
         2,
         with(same_title_two, "published_at", nullptr),
         after_submit},
        {"a note another receipt holds",
         {same_title_two, with(same_title_other_count, "asset_count", 2)},
         "春日穿搭",
         2,
         with(same_title_other_count, "asset_count", 2),
         {std::nullopt, {"b2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // xhs_pick_note is the note of xhs_choose_note's choice; value_or(nullptr) turns no pick
        // into JSON null for the comparison.
        const auto picked = xhs_pick_note(c.notes, c.title, c.count, c.guard);
        EXPECT_EQ(picked.value_or(nullptr), c.picked);
    }
    // The bare number and the note whose id is the number 7 are skipped, leaving titled notes with
    // text ids in list order. Counts and guards play no part here.
    EXPECT_EQ(xhs_candidate_notes(json{same_title_other_count, 5,
                                       with(same_title_two, "work_id", 7), same_title_two},
                                  "春日穿搭"),
              (std::vector<json>{same_title_other_count, same_title_two}));
}

TEST(XiaohongshuPublish, HappyPathThroughTheSessionBridge) {
    veltrim::testing::TempDir dir;
    veltrim::testing::install_fake_runtime(dir.path());
    const fs::path account = *account_dir(dir.path(), "xhs-main");
    const PublisherConfig config{profile_dir(account), runtime_python(runtime_root(dir.path())),
                                 locate_bridge_script(dir.path()), session_dir(account)};
    // A small image file whose bytes reach the page base64-encoded in the upload expression, with
    // its name and image/png type.
    const fs::path image = dir.path() / "assets" / "封面.png";
    fs::create_directories(image.parent_path());
    std::ofstream(image, std::ios::binary) << "\x89PNG\r\n\x1A\nab";

    const json note = {{"work_id", "6650b2"},
                       {"work_url", "https://creator.xiaohongshu.com/publish/update?id=6650b2"},
                       {"title", "春日穿搭"},
                       {"asset_count", 1}};
    // browser_evaluate answers in call order: login, tab, upload, focus, notes. Some answers nest
    // the value under a second result and some do not, and the flow still reaches verified with
    // either shape.
    veltrim::testing::write_fake_scenario(
        session_dir(account),
        {
            {"browser_snapshot", {{"result", {{"snapshot", publish_snapshot}}}}},
            {"browser_evaluate",
             json::array({
                 {{"result", true}},
                 {{"result", {{"result", {{"status", "tab_selected"}}}}}},
                 {{"result",
                   {{"status", "assigned_unverified"}, {"count", 1}, {"names", {"封面.png"}}}}},
                 {{"result", {{"status", "host_focused"}}}},
                 {{"result", {{"result", json::array({note})}}}},
             })},
        });
    const json args = {{"title", "春日穿搭"}, {"body", "正文"}, {"assetPaths", {image.native()}}};

    RecordingPacer pacer;
    RecordingSubmitMark mark;
    // This overload opens a real bridge on the fake runtime. Pauses go only to the pacer, so the
    // bridge requests below contain none.
    const auto answer = xhs_publish(config, args, mark, {}, pacer);
    EXPECT_EQ(display(answer), R"({"status":"verified","workId":"6650b2"})");
    EXPECT_EQ(pacer.pauses(), seconds({2, 6, 4, 2}));

    // assign_files becomes one evaluate of the runtime's upload script wrapped in its own
    // function. It passes each file as base64, name and type, together with the file-input
    // selector.
    const std::string upload_expression =
        "(function () {\n" + std::string(apply_upload_script()) +
        "\nreturn applyUpload([{\"base64\":\"iVBORw0KGgphYg==\",\"name\":\"封面.png\","
        "\"type\":\"image/png\"}], \"input[type=file]\");\n})()";
    const auto evaluate = [](const std::string& expression) {
        return json{{"tool", "browser_evaluate"}, {"arguments", {{"expression", expression}}}};
    };
    const auto key = [](const char* name) {
        return json{{"tool", "browser_press_key"}, {"arguments", {{"key", name}}}};
    };
    // Both snapshots are requested with full set to true.
    const json snapshot = {{"tool", "browser_snapshot"}, {"arguments", {{"full", true}}}};
    const std::vector<json> expected = {
        {{"tool", "browser_navigate"},
         {"arguments", {{"url", "https://creator.xiaohongshu.com/publish/publish"}}}},
        evaluate(login_probe_script()),
        evaluate(tab_script()),
        evaluate(upload_expression),
        snapshot,
        {{"tool", "browser_type"}, {"arguments", {{"ref", "e3"}, {"text", "春日穿搭"}}}},
        {{"tool", "browser_type"}, {"arguments", {{"ref", "e5"}, {"text", "正文"}}}},
        evaluate(focus_script()),
        snapshot,
        key("Tab"),
        key("Tab"),
        key("Enter"),
        {{"tool", "browser_navigate"},
         {"arguments", {{"url", "https://creator.xiaohongshu.com/creator/notemanage"}}}},
        evaluate(note_list_script()),
    };
    const auto calls = veltrim::testing::read_fake_calls(session_dir(account));
    std::vector<json> requests;
    for (const json& call : calls)
        requests.push_back(json::parse(call["request"].get<std::string>()));
    EXPECT_EQ(requests, expected);
    ASSERT_FALSE(calls.empty());
    // Three positions of the bridge process's arguments are checked: the session directory, the
    // profile directory and a final 120.
    const std::vector<std::string> argv = calls.front()["argv"];
    ASSERT_EQ(argv.size(), 10u);
    EXPECT_EQ(argv[3], session_dir(account).native());
    EXPECT_EQ(argv[5], profile_dir(account).native());
    EXPECT_EQ(argv[9], "120");
}
