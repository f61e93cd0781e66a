/*
 * Exercises the Douyin publish flow, whole through dy_publish and by phase through dy_prepare,
 * dy_submit and dy_read_back, mostly against ScriptedPage, a BrowserTools whose per-operation
 * answers a test scripts and whose call log it inspects. The flow opens the upload page, probes
 * login up to eight times, assigns assets, types title and caption into refs found in a snapshot,
 * snapshots again for the publish button, takes the submit mark, clicks and checks for a
 * challenge; it then opens the manage page and reads the works list up to eight times, resolving a
 * matching card's work id through its edit page unless the list gives one. Tests compare result
 * text, evidence and recorded pauses, and the last repeats the happy path through the session
 * bridge.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "veltrim/platform-douyin/page_scripts.hpp"
#include "veltrim/platform-douyin/publish_flow.hpp"
#include "veltrim/platform-runtime/asset_assignment.hpp"
#include "veltrim/platform-runtime/card_titles.hpp"
#include "veltrim/platform-runtime/runtime_layout.hpp"
#include "veltrim/support/white_space.hpp"
#include "veltrim/testing/fake_runtime.hpp"
#include "veltrim/testing/submit_mark.hpp"
#include "veltrim/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using namespace veltrim::platform_douyin;
using veltrim::agent_harness::HarnessError;
using veltrim::platform_runtime::RecordingPacer;
using veltrim::testing::RecordingSubmitMark;

namespace {

using Pauses = std::vector<std::chrono::milliseconds>;

// navigate compares against manage_url exactly to tell the return to the works page from other
// navigations.
const std::string upload_url = "https://creator.douyin.com/creator-micro/content/upload";
const std::string manage_url = "https://creator.douyin.com/creator-micro/content/manage";

// The upload form as the page snapshot lists it.
const std::string upload_form = R"([@e1] heading "作品发布"
  [@e7] input[text] "填写作品标题，为作品获得更多流量"
  [@e9] div[textbox] ""
  [@e20] button "发布"
)";

// The time a work published now shows on the works page (Beijing time, to the minute).
std::string listed_now() {
    using namespace std::chrono;
    // Floors to the minute, then adds eight hours so the digits read as Beijing time: 16:30:45 UTC
    // shows as 00:30 on the next day.
    const auto beijing = floor<minutes>(system_clock::now()) + hours(8);
    const year_month_day date{floor<days>(beijing)};
    const hh_mm_ss time{beijing - floor<days>(beijing)};
    char text[64];
    std::snprintf(text, sizeof text, "%04d年%02u月%02u日 %02ld:%02ld",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                  static_cast<long>(time.minutes().count()));
    return text;
}

// The default published_at is evaluated afresh at each call, so a card built without one shows the
// current minute, which the read-back accepts as its publication's time.
json work_card(const std::string& title, const std::string& status,
               const json& published_at = listed_now()) {
    return {{"work_id", nullptr}, {"work_url", nullptr}, {"title", title},
            {"video_count", 1},   {"status", status},    {"published_at", published_at}};
}

// Gives the same error a failing bridge call displays, so scripted failures read like real ones in
// the expected messages.
HarnessError bridge_failure(const std::string& text) {
    return HarnessError::invalid_request("会话桥返回错误: " + text);
}

// A Douyin page that answers each operation from a script. An operation's answers
// are taken in order and the last one repeats; an operation without answers behaves
// as on a page where publishing goes well. Evaluations are told apart by script.
class ScriptedPage final : public BrowserTools {
  public:
    using Answer = veltrim::platform_runtime::BridgeResult<json>;

    // Replaces any answers already scripted for the operation and returns the page so calls chain.
    ScriptedPage& on(const std::string& operation, std::vector<Answer> answers) {
        answers_[operation] = std::move(answers);
        return *this;
    }

    RecordingPacer pacer;
    std::vector<std::string> calls;  // operation names in call order

    // Counts calls by bare name, the part before the first blank, as next records them.
    int count(const std::string& operation) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), operation));
    }

    BridgeResult<json> navigate(const std::string& url) override {
        // The manage address is scripted apart from other navigations, so a test can fail one and
        // not the other.
        return next(url == manage_url ? "navigate_manage" : "navigate", nullptr);
    }
    BridgeResult<std::string> snapshot() override {
        // A scripted snapshot answer must be a JSON string: get<std::string> throws on anything
        // else.
        const auto answer = next("snapshot", upload_form);
        if (!answer) return std::unexpected(answer.error());
        return answer->get<std::string>();
    }
    BridgeResult<json> evaluate(const std::string& expression) override {
        // Evaluations are named by which known script they run; by default login succeeds, no
        // challenge is found and the list holds one published card with publish_args's title.
        if (expression == login_probe_script()) return next("login_probe", true);
        if (expression == challenge_script()) return next("challenge", "");
        if (expression == works_list_script()) {
            return next("works_list", json::array({work_card("春季新品", "published")}));
        }
        // Any other expression is logged under evaluate with its text.
        return next("evaluate " + expression, nullptr);
    }
    BridgeResult<json> type_text(const std::string& ref, const std::string& text) override {
        return next("type_text " + ref + " " + text, nullptr);
    }
    BridgeResult<json> click(const std::string& ref) override {
        return next("click " + ref, nullptr);
    }
    BridgeResult<json> assign_files(const std::string& selector,
                                    const std::vector<std::string>& paths) override {
        // By default the page reports the files assigned but unverified with their count, which
        // the flow accepts.
        return next("assign_files " + selector + " " + json(paths).dump(),
                    {{"status", "assigned_unverified"}, {"count", paths.size()}});
    }
    BridgeResult<json> fill_caption(const std::string& text) override {
        return next("fill_caption " + text, {{"status", "caption_typed"}});
    }
    BridgeResult<std::optional<std::string>> resolve_work_id(const ListedCard& card,
                                                             const std::string& url) override {
        // The log line carries the card's index, title and return address; the default id is 7301,
        // and a non-string answer such as null means the edit page gave no id.
        const auto answer =
            next("resolve_work_id #" + std::to_string(card.index) + " " + card.title + " " + url,
                 "7301");
        if (!answer) return std::unexpected(answer.error());
        if (!answer->is_string()) return std::nullopt;
        return answer->get<std::string>();
    }
    BridgeResult<void> pause_short() override {
        // The pause is recorded before the answer is looked at, so even a scripted pause failure
        // shows in pauses().
        pacer.pause(pause_short_duration);
        return done(next("pause_short", nullptr));
    }
    BridgeResult<void> pause_long() override {
        pacer.pause(pause_long_duration);
        return done(next("pause_long", nullptr));
    }

  private:
    static BridgeResult<void> done(const Answer& answer) {
        if (!answer) return std::unexpected(answer.error());
        return {};
    }

    // The index is the operation's count before this call is recorded: the first call takes
    // answers[0], and any call past the list takes the last answer, so a one-entry script answers
    // every call alike.
    Answer next(const std::string& operation, json fallback) {
        // Operations with arguments are scripted by their name alone.
        const std::string name = operation.substr(0, operation.find(' '));
        const int index = count(name);
        calls.push_back(name);
        log_.push_back(operation);
        const auto it = answers_.find(name);
        if (it == answers_.end() || it->second.empty()) return fallback;
        const auto& list = it->second;
        return list[std::min<std::size_t>(index, list.size() - 1)];
    }

    std::map<std::string, std::vector<Answer>> answers_;
    std::vector<std::string> log_;

  public:
    // Unlike calls, the log keeps each operation with its arguments, plus any noted marks.
    const std::vector<std::string>& log() const { return log_; }
    // Places something that is not a page operation (the submit mark) in the log.
    void note(std::string what) { log_.push_back(std::move(what)); }
};

// The body goes unused because a caption is present; read_publish_input does not read accountId.
const json publish_args = {{"accountId", "dy-1"},
                           {"title", "春季新品"},
                           {"caption", "新品上架 #春季"},
                           {"body", "不用的正文"},
                           {"assetPaths", {"/assets/a.mp4"}}};

// Marks errors flagged after_submit so a failure before the click reads apart from one that may
// follow it; success shows the status and any work id.
std::string result_text(const std::expected<PublisherOutput, HarnessError>& result) {
    if (!result)
        return (result.error().after_submit ? "error after submit: " : "error: ") +
               result.error().display();
    return result->status + (result->work_id ? " " + *result->work_id : "");
}

// The result when the login probe never answers true in its eight attempts.
const std::string login_never =
    R"(error: invalid request: 准备阶段失败: NeedsUser("需要店主扫码登录"))";

}  // namespace

// Expected pauses follow the flow: 3 seconds after opening the upload page, 3 between login
// probes, 3 after the assets, 5 after the click, 3 after opening the manage page and 3 between
// list reads, with none after a failing or final step. Login at the fifth probe thus gives one 3,
// four between probes, one after assets, then 5 and 3.
TEST(DouyinPublishFlow, AnswersOrFailsAsThePageGoes) {
    const std::string no_textbox = R"([@e7] input[text] "标题" 
[@e20] button "发布")";
    const struct {
        std::string name;
        std::map<std::string, std::vector<ScriptedPage::Answer>> script;
        std::string expected;
        Pauses pauses;
    } cases[] = {
        {"happy path", {}, "verified 7301", {3s, 3s, 5s, 3s}},
        {"login never confirmed",
         {{"login_probe", {false}}},
         login_never,
         {3s, 3s, 3s, 3s, 3s, 3s, 3s, 3s}},
        {"login probe answers a text",
         {{"login_probe", {"true"}}},
         login_never,
         {3s, 3s, 3s, 3s, 3s, 3s, 3s, 3s}},
        {"login confirmed at the fifth probe",
         {{"login_probe", {false, nullptr, 1, "x", true}}},
         "verified 7301",
         {3s, 3s, 3s, 3s, 3s, 3s, 5s, 3s}},
        {"login probe fails at the third probe",
         {{"login_probe", {false, false, std::unexpected(bridge_failure("boom\n"))}}},
         R"(error: invalid request: 准备阶段失败: NeedsUser("登录态探测失败: invalid request: 会话桥返回错误: boom\n"))",
         {3s, 3s, 3s}},
        {"upload page cannot be opened",
         {{"navigate", {std::unexpected(bridge_failure("no browser"))}}},
         R"(error: invalid request: 准备阶段失败: NeedsUser("打开发布页失败: invalid request: 会话桥返回错误: no browser"))",
         {}},
        {"assets refused",
         {{"assign_files",
           {std::unexpected(
               HarnessError::invalid_request("页面未接受素材：multiple_not_supported"))}}},
         R"(error: invalid request: 准备阶段失败: NeedsUser("赋素材失败: invalid request: 页面未接受素材：multiple_not_supported"))",
         {3s}},
        {"no title input",
         {{"snapshot", {"[@e9] div[textbox] \"\"\n[@e20] button \"发布\""}}},
         R"(error: invalid request: 准备阶段失败: NeedsUser("页面未找到标题输入框"))",
         {3s, 3s}},
        {"caption through the caption script",
         {{"snapshot", {no_textbox}}},
         "verified 7301",
         {3s, 3s, 5s, 3s}},
        {"caption editor missing",
         {{"snapshot", {no_textbox}},
          {"fill_caption", {json{{"status", "caption_editor_missing"}}}}},
         R"(error: invalid request: 准备阶段失败: NeedsUser("描述编辑器写入失败（caption_editor_missing）"))",
         {3s, 3s}},
        {"caption script answers no status",
         {{"snapshot", {no_textbox}}, {"fill_caption", {json(7)}}},
         R"(error: invalid request: 准备阶段失败: NeedsUser("描述编辑器写入失败（unknown）"))",
         {3s, 3s}},
        {"caption script fails",
         {{"snapshot", {no_textbox}}, {"fill_caption", {std::unexpected(bridge_failure("x"))}}},
         R"(error: invalid request: 准备阶段失败: NeedsUser("填写正文失败: invalid request: 会话桥返回错误: x"))",
         {3s, 3s}},
        {"typing the caption fails",
         {{"type_text", {nullptr, std::unexpected(bridge_failure("ref e9 gone"))}}},
         R"(error: invalid request: 准备阶段失败: NeedsUser("填写正文失败: invalid request: 会话桥返回错误: ref e9 gone"))",
         {3s, 3s}},
        {"no publish button",
         {{"snapshot", {upload_form, "[@e7] input[text] \"标题\""}}},
         R"(error: invalid request: 提交阶段失败: NeedsUser("页面未找到发布按钮"))",
         {3s, 3s}},
        {"the click fails",
         {{"click", {std::unexpected(bridge_failure("timeout"))}}},
         R"(error after submit: invalid request: 提交阶段失败: NeedsUser("点击发布失败: invalid request: 会话桥返回错误: timeout"))",
         {3s, 3s}},
        {"challenge after submit",
         {{"challenge", {"security_check"}}},
         R"(error after submit: invalid request: 提交阶段失败: NeedsUser("平台要求人工完成security_check，请在可见窗口处理后重试"))",
         {3s, 3s, 5s}},
        {"challenge check fails",
         {{"challenge", {std::unexpected(bridge_failure("x"))}}},
         "verified 7301",
         {3s, 3s, 5s, 3s}},
        {"card stays reviewing",
         {{"works_list", {json::array({work_card("春季新品", "reviewing")})}}},
         "pending",
         {3s, 3s, 5s, 3s, 3s, 3s, 3s, 3s, 3s, 3s, 3s}},
        {"card published at the third read",
         {{"works_list",
           {nullptr, json::array({work_card("春季新品", "reviewing")}),
            json::array({work_card("春季新品 #1", "published")})}}},
         "verified 7301",
         {3s, 3s, 5s, 3s, 3s, 3s}},
        {"manage page cannot be opened",
         {{"navigate_manage", {std::unexpected(bridge_failure("x"))}}},
         "pending",
         {3s, 3s, 5s}},
        {"works list cannot be read",
         {{"works_list", {nullptr, std::unexpected(bridge_failure("x"))}}},
         "pending",
         {3s, 3s, 5s, 3s, 3s}},
        // A work whose id is not learned can never be checked against another's.
        {"work id cannot be resolved",
         {{"resolve_work_id", {std::unexpected(bridge_failure("x"))}}},
         "pending",
         {3s, 3s, 5s, 3s, 3s, 3s, 3s, 3s, 3s, 3s, 3s}},
        {"edit page without a mid",
         {{"resolve_work_id", {nullptr}}},
         "pending",
         {3s, 3s, 5s, 3s, 3s, 3s, 3s, 3s, 3s, 3s, 3s}},
        // A card's edit page is opened once per read-back: what it did not say at the
        // first read is not asked again.
        {"work id not given at the first read",
         {{"resolve_work_id", {nullptr, "7302"}}},
         "pending",
         {3s, 3s, 5s, 3s, 3s, 3s, 3s, 3s, 3s, 3s, 3s}},
    };
    for (const auto& c : cases) {
        ScriptedPage page;
        for (const auto& [operation, answers] : c.script) page.on(operation, answers);
        RecordingSubmitMark mark;
        // Only a boolean true confirms login; a string, number, null or false do not. A failed
        // challenge check does not stop the flow, a found challenge fails after submit, and a
        // click error counts as after submit. A null works list is an empty read, and a list read
        // failure, an unopened manage page or a card whose id cannot be learned leave the
        // publication pending rather than failing it.
        EXPECT_EQ(result_text(dy_publish(page, publish_args, mark, {})), c.expected) << c.name;
        EXPECT_EQ(page.pacer.pauses(), c.pauses) << c.name;
    }
}

// The read-back after a publication takes no work listed well before its click, nor
// one whose id another publication's receipt holds; such a card is opened once only.
TEST(DouyinPublishFlow, OlderWorksOfTheSameTitleLeaveThePublicationPending) {
    // The card shown with an old time is never opened, so eight reads pass without
    // resolve_work_id; the second page resolves to an id in claimed_work_ids, the third to one
    // outside it.
    RecordingSubmitMark mark;
    ScriptedPage older;
    older.on("works_list",
             {json::array({work_card("春季新品", "published", "2024年03月05日 18:30")})});
    EXPECT_EQ(result_text(dy_publish(older, publish_args, mark, {.claimed_work_ids = {"7100000"}})),
              "pending");
    EXPECT_EQ(older.count("works_list"), 8);
    EXPECT_EQ(older.count("resolve_work_id"), 0);

    ScriptedPage claimed;
    claimed.on("resolve_work_id", {"7100000"});
    EXPECT_EQ(
        result_text(dy_publish(claimed, publish_args, mark, {.claimed_work_ids = {"7100000"}})),
        "pending");
    EXPECT_EQ(claimed.count("works_list"), 8);
    // The claimed card is opened at the first read only and skipped at the other seven.
    EXPECT_EQ(claimed.count("resolve_work_id"), 1);

    ScriptedPage unclaimed;
    unclaimed.on("resolve_work_id", {"7300001"});
    EXPECT_EQ(
        result_text(dy_publish(unclaimed, publish_args, mark, {.claimed_work_ids = {"7100000"}})),
        "verified 7300001");
}

TEST(DouyinPublishFlow, StopsWhereTheOwnerMustAct) {
    ScriptedPage login;
    login.on("login_probe", {false});
    RecordingSubmitMark unmarked;
    // Login never confirmed stops before the assets, and the submit mark is never taken.
    EXPECT_EQ(result_text(dy_publish(login, publish_args, unmarked, {})), login_never);
    EXPECT_EQ(login.count("login_probe"), 8);
    EXPECT_EQ(login.count("assign_files"), 0);
    EXPECT_EQ(unmarked.marks, 0);

    ScriptedPage challenge;
    challenge.on("challenge", {"sms_verification"});
    RecordingSubmitMark marked;
    // A challenge after the click fails the publication; the mark was taken before the click, and
    // the works page is never opened.
    EXPECT_FALSE(dy_publish(challenge, publish_args, marked, {}));
    EXPECT_EQ(marked.marks, 1);
    EXPECT_EQ(challenge.count("navigate_manage"), 0);
    EXPECT_EQ(challenge.count("works_list"), 0);
}

TEST(DouyinPublishFlow, HappyPathStepByStep) {
    ScriptedPage page;
    RecordingSubmitMark mark;
    // Notes the mark in the page log so its place relative to the click can be checked.
    mark.on_mark = [&] { page.note("mark"); };
    EXPECT_EQ(result_text(dy_publish(page, publish_args, mark, {})), "verified 7301");
    // The mark comes after the second snapshot and before the click; the read-back stops at its
    // first read because card 0 resolves to 7301.
    EXPECT_EQ(page.log(), (std::vector<std::string>{
                              "navigate",
                              "pause_short",
                              "login_probe",
                              R"(assign_files input[type=file] ["/assets/a.mp4"])",
                              "pause_short",
                              "snapshot",
                              "type_text e7 春季新品",
                              "type_text e9 新品上架 #春季",
                              "snapshot",
                              "mark",
                              "click e20",
                              "pause_long",
                              "challenge",
                              "navigate_manage",
                              "pause_short",
                              "works_list",
                              "resolve_work_id #0 春季新品 " + manage_url,
                          }));
}

TEST(DouyinPublishFlow, ASubmissionThatCannotBeRecordedIsNeverClicked) {
    ScriptedPage page;
    RecordingSubmitMark mark;
    // A refusal from the mark stops the flow before the click: the mark is asked once, and neither
    // the click nor the manage page follows.
    mark.refusal = "执行 exec-1 已由 店主 接管，不能提交";

    EXPECT_EQ(
        result_text(dy_publish(page, publish_args, mark, {})),
        R"(error: invalid request: 提交阶段失败: NeedsUser("发布前登记失败，未点击发布: 执行 exec-1 已由 店主 接管，不能提交"))");
    EXPECT_EQ(mark.marks, 1);
    EXPECT_EQ(page.count("click"), 0);
    EXPECT_EQ(page.count("navigate_manage"), 0);
}

TEST(DouyinPublishPhases, KeepTheirEvidence) {
    const CreatorPages pages = dy_pages();
    const DouyinPublishInput input = read_publish_input(publish_args);
    RecordingSubmitMark mark;
    // Outcome fields go in the order evidence, work id, work url, status.
    const auto outcome = [](std::vector<std::string> evidence, PublishStatus status,
                            std::optional<std::string> work_id = std::nullopt,
                            std::optional<std::string> work_url = std::nullopt) {
        return PublishOutcome{std::move(evidence), std::move(work_id), std::move(work_url), status};
    };

    {
        ScriptedPage page;
        page.on("login_probe", {false, false, true});
        // The third probe confirms login, recorded as attempt=3; the prepared outcome carries the
        // upload address as its work url, and the filled entry names the refs used for title and
        // caption.
        EXPECT_EQ(dy_prepare(page, pages, input),
                  outcome({"account:dy-account", "navigated", "logged_in:attempt=3",
                           "assigned:1_assets", "filled:title=e7,caption=e9"},
                          PublishStatus::prepared(), std::nullopt, upload_url));
        // submit_sent is true once the click has gone out.
        const SubmitOutcome submitted = dy_submit(page, pages, mark);
        EXPECT_EQ(submitted.outcome, outcome({"submitted:ref=e20", "submit_settled"},
                                             PublishStatus::submitted_unverified()));
        EXPECT_TRUE(submitted.submit_sent);
        // The expected video count is the count passed in, and reads:1 with work_id:7301 shows the
        // first read resolved the card.
        EXPECT_EQ(
            dy_read_back(page, pages, input.title, 1, {}),
            outcome({"expect:video_count=1", "manage_page", "reads:1", "work_id:7301", "verified"},
                    PublishStatus::verified(), "7301"));
    }
    {
        ScriptedPage page;
        page.on("login_probe", {false}).on("snapshot", {"[@e7] input[text] \"标题\""});
        // A login that never confirms ends prepare with needs_login and no attempt count in the
        // evidence.
        EXPECT_EQ(dy_prepare(page, pages, read_publish_input(json::object())),
                  outcome({"account:dy-account", "navigated", "needs_login"},
                          PublishStatus::needs_user("需要店主扫码登录")));
        // With no caption textbox in the snapshot the caption goes through fill_caption, whose
        // status is recorded in place of a ref; an empty input still prepares, with zero assets.
        EXPECT_EQ(dy_prepare(ScriptedPage().on("snapshot", {"[@e7] input[text] \"标题\""}), pages,
                             read_publish_input(json::object())),
                  outcome({"account:dy-account", "navigated", "logged_in:attempt=1",
                           "assigned:0_assets", "filled:title=e7,caption=caption_typed"},
                          PublishStatus::prepared(), std::nullopt, upload_url));
        // This page's snapshot lacks a publish button, so submit records failed and reports the
        // click unsent.
        const SubmitOutcome no_button = dy_submit(page, pages, mark);
        EXPECT_EQ(no_button.outcome,
                  outcome({"failed"}, PublishStatus::needs_user("页面未找到发布按钮")));
        EXPECT_FALSE(no_button.submit_sent);
    }
    {
        ScriptedPage page;
        page.on("challenge", {"security_check"});
        // A challenge found after the click enters the evidence and makes the status needs_user
        // naming it.
        EXPECT_EQ(dy_submit(page, pages, mark).outcome,
                  outcome({"submitted:ref=e20", "submit_settled", "challenge:security_check"},
                          PublishStatus::needs_user(
                              "平台要求人工完成security_check，请在可见窗口处理后重试")));
    }
    {
        // A card whose title only contains the wanted one, and an unrelated published
        // card before the right one.
        ScriptedPage page;
        json list =
            json::array({work_card("回顾：春季新品", "published"), work_card("夏季", "published"),
                         work_card("春季新品", "published")});
        list[2]["work_id"] = "88";
        list[2]["work_url"] = "https://www.douyin.com/video/88";
        page.on("works_list", {list});
        // The first card only contains the title and the second is another title, so the third is
        // taken; its listed id and url are used as they stand without opening the edit page, and
        // its video_count of 1 against the expected 2 does not stop it.
        EXPECT_EQ(dy_read_back(page, pages, "春季新品", 2, {}),
                  outcome({"expect:video_count=2", "manage_page", "reads:1", "verified"},
                          PublishStatus::verified(), "88", "https://www.douyin.com/video/88"));
        EXPECT_EQ(page.count("resolve_work_id"), 0);
    }
    {
        ScriptedPage page;
        page.on("works_list", {json::array({work_card("春季新品", "draft")})});
        // A draft card never matches, so all eight reads pass and the status stays submitted,
        // unverified.
        EXPECT_EQ(dy_read_back(page, pages, "春季新品", 1, {}),
                  outcome({"expect:video_count=1", "manage_page", "reads:8", "not_found"},
                          PublishStatus::submitted_unverified()));
    }
    {
        // The card's edit page is opened at the first read only: the later reads
        // remember that it gave no id.
        ScriptedPage page;
        page.on("works_list", {json::array({work_card("春季新品", "published", nullptr)})});
        page.on("resolve_work_id", {std::unexpected(bridge_failure("x"))});
        // The edit-page failure is recorded once, followed by a single skip entry for the title
        // rather than one per read.
        EXPECT_EQ(dy_read_back(page, pages, "春季新品", 1, {}),
                  outcome({"expect:video_count=1", "manage_page",
                           "work_id:error(invalid request: 会话桥返回错误: x)",
                           "skipped:no_work_id(春季新品)", "reads:8", "not_found"},
                          PublishStatus::submitted_unverified()));
        EXPECT_EQ(page.count("resolve_work_id"), 1);
        ScriptedPage missing;
        missing.on("works_list", {json::array({work_card("春季新品", "published", nullptr)})});
        missing.on("resolve_work_id", {nullptr});
        EXPECT_EQ(
            dy_read_back(missing, pages, "春季新品", 1, {}).evidence,
            (std::vector<std::string>{"expect:video_count=1", "manage_page", "work_id:missing",
                                      "skipped:no_work_id(春季新品)", "reads:8", "not_found"}));
    }
    {
        ScriptedPage page;
        page.on("works_list", {nullptr, std::unexpected(bridge_failure("x"))});
        // A list read that fails after an empty one ends the read-back with needs_user and no
        // reads count.
        EXPECT_EQ(dy_read_back(page, pages, "春季新品", 1, {}),
                  outcome({"expect:video_count=1", "manage_page", "failed"},
                          PublishStatus::needs_user(
                              "读取作品列表失败: invalid request: 会话桥返回错误: x")));
    }
}

TEST(DouyinPublishInput, TakesTitleCaptionAndAssetPaths) {
    const struct {
        json args;
        DouyinPublishInput expected;
    } cases[] = {
        {publish_args, {"春季新品", "新品上架 #春季", {"/assets/a.mp4"}}},
        {{{"title", " 标题 "}, {"body", "正文"}}, {" 标题 ", "正文", {}}},
        {{{"caption", nullptr}, {"body", "正文"}}, {"", "", {}}},
        {{{"title", 5}, {"caption", 1}, {"assetPaths", {"a.png", 3, nullptr, "b.mp4"}}},
         {"", "", {"a.png", "b.mp4"}}},
        {{{"assetPaths", "a.png"}}, {"", "", {}}},
        {json::array(), {"", "", {}}},
    };
    // Title and caption are taken as given, untrimmed; body stands in for the caption only when
    // caption is absent, not when it is null; non-string fields become empty, non-string asset
    // entries are dropped, and assetPaths that is not an array, or arguments that are not an
    // object, give no assets.
    for (const auto& c : cases) {
        EXPECT_EQ(read_publish_input(c.args), c.expected) << c.args.dump();
    }
}

// Both titles are normalised first: zero-width spaces are removed, runs of blanks including tabs,
// newlines and the ideographic space become one space, and ends are trimmed; the wanted title must
// then begin the card title. A blank on one side and none on the other still differs, a blank
// wanted title matches nothing, and a wanted title longer than the card, 121 'x' against 120, does
// not match.
TEST(DouyinTitleMatches, PrefixOfTheNormalisedCardTitle) {
    const struct {
        std::string card;
        std::string wanted;
        bool expected;
    } cases[] = {
        {"标题\u200B  文字", "标题 文字", true},
        {"标题\u200B  文字", "标题", true},
        {"标题\u200B  文字", "  标题 文字\u3000", true},
        // The wanted title by its words too: the list shows a title as its words.
        {"标题 文字", "标题  文字", true},
        {"标题 文字", "标题\u3000文字", true},
        {"标题文字", "标题\u200B文字", true},
        {"标题 文字", "标题文字", false},
        {"回顾：标题", "标题", false},
        {"  标题\t\n文字  ", "标题 文字", true},
        {"\u200B标题", "标题", true},
        {"标", "标题", false},
        {"标题", "   ", false},
        {"", "", false},
        {std::string(120, 'x'), std::string(121, 'x'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(title_matches(c.card, c.wanted), c.expected) << c.card << " / " << c.wanted;
    }
}

// The store finds the publications a card may belong to by card_title_keys: the words
// of every title that names a card as another publication's, by Douyin's rule or
// Xiaohongshu's equality, must be among them, or that publication's work could pass
// for this one's.
TEST(DouyinTitleMatches, EveryTitleThatNamesACardIsAmongItsKeys) {
    namespace runtime = veltrim::platform_runtime;
    const runtime::TitleRule exact = [](std::string_view card, std::string_view wanted) {
        return card == wanted;
    };
    const std::vector<std::string> cards = {"本周新品 第二期",
                                            "本周新品\u200B  第二期",
                                            "  本周新品\t\n第二期 ",
                                            "\u3000本周新品",
                                            "本周新品",
                                            "本",
                                            "",
                                            "周末 \u200B"};
    const std::vector<std::string> titles = {"本周新品",
                                             " 本周新品 ",
                                             "本周新品 第二期",
                                             "本周新品  第二期",
                                             "本周",
                                             "本周新品 第二期x",
                                             "本",
                                             "周末",
                                             "本周新品\u200B第二期",
                                             "  本周新品\t\n第二期 ",
                                             "",
                                             "\u3000本周新品"};
    for (const std::string& card : cards) {
        const auto keys = runtime::card_title_keys(card);
        EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << card;
        for (const std::string& title : titles) {
            if (!runtime::names_publication(title_matches, card, title) &&
                !runtime::names_publication(exact, card, title))
                continue;
            EXPECT_NE(std::ranges::find(keys, veltrim::support::title_words(title)), keys.end())
                << card << " / " << title;
        }
    }
    // Keys are the prefixes of the card's normalised words that end on a non-blank character: one,
    // two, three and four characters here, skipping the prefix ending in the blank.
    EXPECT_EQ(runtime::card_title_keys(" 本周 新品\u200B"),
              (std::vector<std::string>{"本", "本周", "本周 新", "本周 新品"}));
    // A card of only a zero-width space and a blank normalises to empty, leaving the empty string
    // as its one key.
    EXPECT_EQ(runtime::card_title_keys("\u200B "), (std::vector<std::string>{""}));
}

// A title typed with a zero-width space or a run of blanks is listed by its words: the
// card is its work, whether this publication's or another's.
TEST(DouyinTitleMatches, AnotherPublicationNamesTheCardItsTitleIsListedAs) {
    namespace runtime = veltrim::platform_runtime;
    EXPECT_TRUE(title_matches("本周新品第二期", "本周新品\u200B第二期"));
    EXPECT_TRUE(
        runtime::names_publication(title_matches, "本周新品\u200B第二期", "本周新品\u200B第二期"));
    EXPECT_TRUE(runtime::names_publication(title_matches, "本周 新品", "本周  新品"));
    // A double blank in the title names a card listed with one blank, but not a card listed with
    // none.
    EXPECT_FALSE(runtime::names_publication(title_matches, "本周新品", "本周  新品"));
}

// The same happy path with the real session bridge call: request files, the fake
// runtime's script run as a child for every step, and the pacer in place of the clock.
TEST(DouyinPublishFlow, HappyPathThroughTheSessionBridge) {
    veltrim::testing::TempDir dir;
    veltrim::testing::install_fake_runtime(dir.path());
    const fs::path account = *veltrim::platform_runtime::account_dir(dir.path(), "dy-1");
    const PublisherConfig config{veltrim::platform_runtime::profile_dir(account),
                                 veltrim::platform_runtime::runtime_python(
                                     veltrim::platform_runtime::runtime_root(dir.path())),
                                 veltrim::platform_runtime::locate_bridge_script(dir.path()),
                                 veltrim::platform_runtime::session_dir(account)};
    const fs::path asset = dir / "新品.mp4";
    // The length argument keeps the leading NUL bytes, which constructing from the literal alone
    // would cut off.
    std::ofstream(asset, std::ios::binary) << std::string(
        "\0\0\0\x18"
        "ftypisom",
        12);
    const std::string edit_url =
        "https://creator.douyin.com/creator-micro/content/post/video?aid=1&mid=7301";
    const std::string published_at = listed_now();
    // browser_evaluate answers come in call order: login probe, upload, challenge, works list,
    // card click, address; tools with no entry here come back null.
    veltrim::testing::write_fake_scenario(
        config.session_dir,
        {
            {"browser_snapshot", {{"result", {{"snapshot", upload_form}}}}},
            {"browser_evaluate",
             json::array({
                 {{"result", {{"result", true}}}},
                 {{"result",
                   {{"status", "assigned_unverified"}, {"count", 1}, {"names", {"新品.mp4"}}}}},
                 {{"result", ""}},
                 {{"result",
                   {{"result", json::array({work_card("春季新品", "published", published_at)})}}}},
                 {{"result", {{"clicked", true}}}},
                 {{"result", {{"href", edit_url}}}},
             })},
        });
    json args = publish_args;
    args["assetPaths"] = {asset.string()};
    RecordingPacer pacer;

    RecordingSubmitMark mark;
    const auto published = dy_publish(config, args, mark, {}, pacer);
    EXPECT_EQ(result_text(published), "verified 7301");
    // Against the scripted page there were four pauses; the real tools add a 3-second pause after
    // the card click before the address is read.
    EXPECT_EQ(pacer.pauses(), (Pauses{3s, 3s, 5s, 3s, 3s}));

    const auto calls = veltrim::testing::read_fake_calls(config.session_dir);
    std::vector<json> requests;
    for (const json& call : calls) {
        requests.push_back(json::parse(call["request"].get<std::string>()));
        const auto argv = call["argv"].get<std::vector<std::string>>();
        // Every call runs the bridge script with the same ten arguments; only the request file
        // varies, kept under the session's requests directory, and the timeout is 120 seconds
        // since the config sets none.
        ASSERT_EQ(argv.size(), 10u);
        EXPECT_EQ(argv, (std::vector<std::string>{config.bridge_script.string(), "call",
                                                  "--workspace", config.session_dir.string(),
                                                  "--profile", config.profile_dir.string(),
                                                  "--request", argv[7], "--timeout", "120"}));
        EXPECT_TRUE(argv[7].starts_with((config.session_dir / "requests").string())) << argv[7];
    }
    const auto tool = [](const std::string& name, json arguments) {
        return json{{"tool", name}, {"arguments", std::move(arguments)}};
    };
    const auto evaluation = [&](const std::string& expression) {
        return tool("browser_evaluate", {{"expression", expression}});
    };
    // The asset is sent inline, its bytes base64-encoded with its name and a video/mp4 type in an
    // applyUpload call on the file input. The card click carries the time the list showed, and the
    // edit page's mid 7301 verifies the publication before the navigate back.
    EXPECT_EQ(
        requests,
        (std::vector<json>{
            tool("browser_navigate", {{"url", upload_url}}),
            evaluation(std::string(login_probe_script())),
            evaluation(
                "(function () {\n" + std::string(veltrim::platform_runtime::apply_upload_script()) +
                "\nreturn applyUpload([{\"base64\":\"AAAAGGZ0eXBpc29t\",\"name\":\"新品.mp4\","
                "\"type\":\"video/mp4\"}], \"input[type=file]\");\n})()"),
            tool("browser_snapshot", {{"full", true}}),
            tool("browser_type", {{"ref", "e7"}, {"text", "春季新品"}}),
            tool("browser_type", {{"ref", "e9"}, {"text", "新品上架 #春季"}}),
            tool("browser_snapshot", {{"full", true}}),
            tool("browser_click", {{"ref", "e20"}}),
            evaluation(std::string(challenge_script())),
            tool("browser_navigate", {{"url", manage_url}}),
            evaluation(std::string(works_list_script())),
            evaluation(card_click_expression({0, "春季新品", published_at})),
            evaluation("({href: location.href})"),
            tool("browser_navigate", {{"url", manage_url}}),
        }));
}
