// A publication cut short by the end of the program: the real host binary (the
// loopback test server) with the stand-in runtime, killed (SIGKILL) while one bridge
// call of a Douyin or Xiaohongshu publication runs, started again on the same data
// folder, then approved again and resumed. The stand-in counts what reached the
// platform. The flows do not wait for pages that the stand-in answers at once
// (--pauses none); every row is a test of its own and they run side by side.

#include <fstream>
#include <thread>

#include "publish_answers.hpp"
#include "test_server_process.hpp"
#include "veltrim/testing/fake_runtime.hpp"
#include "veltrim/testing/processes.hpp"

namespace veltrim::host::testing {
namespace {

namespace fs = std::filesystem;
using veltrim::testing::eventually;
using veltrim::testing::process_ended;

// The title is saved with the content and repeated in every listed card, so the Douyin read-back
// can match the work by title alone.
const std::string kTitle = "手冲新品";
// The note the Xiaohongshu resumption is expected to give as its needsManualReview text. The
// Xiaohongshu side has no resumption answers, so a marked Xiaohongshu row can only end in review.
const std::string kReadyNote = "运行时已就绪，但真实平台回读尚未接通";

// Selects the Side a row publishes with, and which branch of the marked expectations applies.
enum class Platform { Douyin, Xiaohongshu };

// One row: the bridge call of the publication (counted from its first) during which
// the program ends, and whether the execution was marked submitted before it.
struct Crash {
    Platform platform;
    int call;
    // The tool the held record must name for that call.
    std::string tool;
    // A step name used only in the test name and in the printed parameter.
    std::string step;
    // True from the submitting call onward: the Douyin publish click (call 8) or the Xiaohongshu
    // Enter (call 12). It decides whether approval may publish again or the run must only read
    // back.
    bool marked;
};

// Lets gtest print a row readably, for example "douyin call 5 (browser_type, title)".
void PrintTo(const Crash& crash, std::ostream* out) {
    *out << (crash.platform == Platform::Douyin ? "douyin" : "xiaohongshu") << " call "
         << crash.call << " (" << crash.tool << ", " << crash.step << ")";
}

// What one platform's publication needs and answers.
struct Side {
    std::string account;
    // The asset file name, written under assets/ in SetUp and named in the saved content.
    std::string asset_id;
    // The asset's raw bytes, written in binary mode so they reach the file unchanged.
    std::string asset_bytes;
    std::string asset_kind;
    json publication;  // the stand-in's answers to a whole publication
    json resumption;   // and to a resumption's read-back
    // The work id the unmarked rows expect in the approval answer and in the receipt.
    std::string work_id;
};

// The published work shows on the works page only once the platform took it.
json listed_after_submit(const json& work) {
    // An empty list under "result" and the work under "after_submit", so a read made before the
    // submit finds nothing.
    return {{"result", {{"result", json::array()}}},
            {"after_submit", {{"result", json::array({work})}}}};
}

// Function-local statics build each Side once, on first use, and then return the same object to
// every row.
const Side& side_of(Platform platform) {
    // Douyin's four evaluate answers are consumed in call order: login probe (call 2) true, upload
    // (3) assigned_unverified, challenge check (9) null, works list (11) the card.
    static const Side douyin = [] {
        // Listed without a time, so that the title alone decides however long the
        // publication and its resumption take.
        const json card = {{"work_id", "7301"}, {"work_url", nullptr},   {"title", kTitle},
                           {"video_count", 1},  {"status", "published"}, {"published_at", nullptr}};
        // The same list also serves as the whole resumption scenario: a marked Douyin row's
        // read-back sees the card once a submit was counted.
        const json works_list = listed_after_submit(card);
        // The explicit length 12 (4 bytes plus "ftypisom") keeps the leading NUL bytes, which a
        // plain char-pointer constructor would stop at.
        return Side{
            "dy-1",
            "clip.mp4",
            std::string("\0\0\0\x18"
                        "ftypisom",
                        12),
            "video",
            {{"browser_snapshot",
              {{"result",
                {{"snapshot",
                  "[@e7] input[text] \"填写作品标题\"\n  [@e9] div[textbox] \"\"\n  [@e20] button "
                  "\"发布\"\n"}}}}},
             {"browser_evaluate", json::array({{{"result", {{"result", true}}}},
                                               {{"result", {{"status", "assigned_unverified"}}}},
                                               {{"result", {{"result", nullptr}}}},
                                               works_list})}},
            {{"browser_evaluate", works_list}},
            "7301",
        };
    }();
    // Xiaohongshu's five evaluate answers map to login probe (2), note tab (3), upload (4), button
    // focus (8) and note list (14).
    static const Side xiaohongshu = [] {
        const json note = {{"work_id", "6650b2"},
                           {"work_url", "https://creator.xiaohongshu.com/publish/update?id=6650b2"},
                           {"title", kTitle},
                           {"asset_count", 1}};
        // An empty resumption scenario: this read-back is not wired, so a resumption cannot
        // confirm the note.
        return Side{
            "xhs-main",
            "cover.png",
            "\x89PNG\r\n\x1A\nab",
            "image",
            {{"browser_snapshot",
              {{"result",
                {{"snapshot",
                  "[@e3] input[text] \"填写标题会有更多赞哦～\"\n  [@e5] div[textbox] \"\"\n  "
                  "[@e9] xhs-publish-btn \"发布\"\n"}}}}},
             {"browser_evaluate",
              json::array({{{"result", {{"result", true}}}},
                           {{"result", {{"result", {{"status", "tab_selected"}}}}}},
                           {{"result", {{"status", "assigned_unverified"}}}},
                           {{"result", {{"status", "host_focused"}}}},
                           listed_after_submit(note)})}},
            json::object(),
            "6650b2",
        };
    }();
    return platform == Platform::Douyin ? douyin : xiaohongshu;
}

// The loopback server on the test's data folder, and the commands as the page calls them.
class Host {
  public:
    explicit Host(const fs::path& local_app_data)
        : server_(local_app_data, {"--port", "0", "--pauses", "none"}) {
        // The port is taken from the started server. A 0 means no port was learned, and every
        // later post would fail.
        port_ = server_.listening_port();
        EXPECT_NE(port_, 0);
    }

    // Returns the raw envelope text, so the test can compare whole answers exactly.
    std::string invoke(const std::string& command, const json& args) {
        return post(port_, "/__invoke", json{{"cmd", command}, {"args", args}}.dump()).body;
    }

    // The answer's body, or "" when the command was refused.
    json answered(const std::string& command, const json& args) {
        // Parsing without exceptions yields a discarded value on bad text, which fails is_object
        // and returns an empty json.
        const json reply = json::parse(invoke(command, args), nullptr, false);
        if (!reply.is_object() || reply.value("ok", false) != true) return json();
        // The body is itself JSON text inside the envelope, so it is parsed a second time, again
        // without throwing.
        return json::parse(reply.value("body", ""), nullptr, false);
    }

    // SIGKILL allows no cleanup, standing in for the program ending mid-call.
    void kill() {
        server_.signal(SIGKILL);
        EXPECT_TRUE(server_.ended());
    }

  private:
    ServerProcess server_;
    std::uint16_t port_ = 0;
};

// Each Crash row becomes a separate test with its own temporary folder.
class CrashTable : public ::testing::TestWithParam<Crash> {
  protected:
    // Makes the runtime look installed (an empty chromium file and the package folder) and imports
    // the asset, before any Host starts.
    void SetUp() override {
        veltrim::testing::install_fake_runtime(data_dir());
        const fs::path root = platform_runtime::runtime_root(data_dir());
        fs::create_directories(platform_runtime::runtime_chromium(root).parent_path());
        std::ofstream(platform_runtime::runtime_chromium(root)) << "";
        fs::create_directories(platform_runtime::runtime_mcp_package(root));
        fs::create_directories(data_dir() / "assets");
        std::ofstream(data_dir() / "assets" / side().asset_id, std::ios::binary)
            << side().asset_bytes;
    }

    const Side& side() const { return side_of(GetParam().platform); }
    // Both Host runs use the same folder, so the second sees the first run's databases and
    // session.
    fs::path data_dir() const { return temp_ / "VeltrimMedia"; }
    // Dereferences account_dir's result unchecked: the account must resolve for a row to run.
    fs::path session() const {
        return platform_runtime::session_dir(
            *platform_runtime::account_dir(data_dir(), side().account));
    }

    veltrim::testing::TempDir temp_{"crash"};
};

TEST_P(CrashTable, AtMostOneSubmitAndTheWorkIsPublishedOrReadBack) {
    const Crash& crash = GetParam();
    json first = side().publication;
    first["hold"] = crash.call;
    veltrim::testing::write_fake_scenario(session(), first);

    std::string id;
    std::optional<json> held;
    {
        // Scoped so the first Host is destroyed after the kill and before the restart.
        Host host(temp_.path());
        const json content = host.answered(
            "save_content",
            {{"edit",
              {{"accountId", side().account},
               {"format", "视频"},
               {"title", kTitle},
               {"body", "到店第二杯半价"},
               {"script", ""},
               {"scheduledTime", ""},
               {"assets",
                json::array({{{"id", side().asset_id}, {"kind", side().asset_kind}}})}}}});
        ASSERT_TRUE(content.is_object());
        const json requested = host.answered("request_publish", {{"contentId", content["id"]}});
        ASSERT_TRUE(requested.is_object());
        id = requested.value("executionId", "");
        ASSERT_FALSE(id.empty());

        std::thread approval([&] { host.invoke("approve_publish", {{"executionId", id}}); });
        // Polls until the held record appears, which proves the flow reached the chosen call.
        EXPECT_TRUE(eventually(
            [&] { return (held = veltrim::testing::read_fake_held(session())).has_value(); }));
        host.kill();
        approval.join();
    }
    ASSERT_TRUE(held);
    EXPECT_EQ((*held)["call"], crash.call);
    EXPECT_EQ((*held)["tool"], crash.tool);
    // No browser step goes on without the program.
    const pid_t child = (*held)["pid"].get<pid_t>();
    EXPECT_TRUE(eventually([&] { return process_ended(child); }));
    if (!process_ended(child)) ::kill(child, SIGKILL);

    // The test expects exactly one submit at the end in both branches. For a marked row that is
    // the submit made before the kill; for an unmarked row it is the one made after the restart.
    veltrim::testing::restart_fake_counts(session());
    // A marked row gets only read-back answers, so any second submit attempt would find no
    // publication scenario.
    veltrim::testing::write_fake_scenario(session(),
                                          crash.marked ? side().resumption : side().publication);
    Host host(temp_.path());
    // Both commands run in every row. The branches below assert which one took effect.
    const std::string approved = host.invoke("approve_publish", {{"executionId", id}});
    const std::string resumed = host.invoke("resume_execution", {{"executionId", id}});

    const fs::path app_db = data_dir() / "app.db";
    const auto receipts = rows(app_db, "SELECT work_id, work_url, status, evidence FROM receipts");
    // The shared prefix of every answer body for this execution.
    const std::string head = R"({"executionId":")" + id + R"(",)";
    if (!crash.marked) {
        // Nothing reached the platform: the approval publishes now, once.
        EXPECT_EQ(approved, envelope(true, head + R"("status":"verified","workId":")" +
                                               side().work_id + R"("})"));
        // Once approval has verified the execution, resuming only reports that it is already
        // terminal.
        EXPECT_EQ(
            resumed,
            envelope(true, head +
                               R"("decision":{"alreadyTerminal":"verified"},"status":"verified",)"
                               R"("steps":["requested","approved","submitted","verified"]})"));
        // Columns are joined with '|'. The empty second field is the missing work URL.
        EXPECT_EQ(receipts, Rows{side().work_id + "||verified|平台回读回执：workId=" +
                                 side().work_id + "，state=verified"});
    } else {
        // The platform may hold the work: never again, only read back.
        EXPECT_EQ(approved, envelope(false, "业务存储失败：执行 " + id +
                                                " 状态为 submitted_unverified，不能审批"));
        if (crash.platform == Platform::Douyin) {
            EXPECT_EQ(
                resumed,
                envelope(
                    true,
                    head + R"("decision":{"verified":"平台回读到对应作品"},)"
                           R"("status":"verified","steps":["requested","approved","submitted"]})"));
            // The receipt records the badge's state "published" and the work found by title, not a
            // verified submit.
            EXPECT_EQ(receipts, Rows{"7301||published|抖音作品管理页回读到《" + kTitle +
                                     "》且状态已发布：workId=7301"});
        } else {
            // The execution stays submitted_unverified with no receipt, and a review step is added
            // instead.
            EXPECT_EQ(
                resumed,
                envelope(
                    true,
                    head + R"("decision":{"needsManualReview":")" + kReadyNote +
                        R"("},"status":"submitted_unverified",)"
                        R"("steps":["requested","approved","submitted","recovery_needs_review"]})"));
            EXPECT_EQ(receipts, Rows{});
        }
    }
    EXPECT_EQ(veltrim::testing::read_fake_submits(session()).size(), 1u);
    // One submission row: neither run recorded a second submit.
    EXPECT_EQ(rows(app_db,
                   "SELECT COUNT(*) FROM execution_submissions WHERE execution_id = '" + id + "'"),
              Rows{"1"});
    // Both databases must survive the SIGKILL uncorrupted.
    EXPECT_EQ(rows(app_db, "PRAGMA integrity_check"), Rows{"ok"});
    EXPECT_EQ(rows(data_dir() / "harness.db", "PRAGMA integrity_check"), Rows{"ok"});
}

// Every bridge call of both flows, in order. marked turns true at the submitting call and stays
// true after it.
const Crash kCrashes[] = {
    {Platform::Douyin, 1, "browser_navigate", "upload_page", false},
    {Platform::Douyin, 2, "browser_evaluate", "login_probe", false},
    {Platform::Douyin, 3, "browser_evaluate", "upload", false},
    {Platform::Douyin, 4, "browser_snapshot", "form_snapshot", false},
    {Platform::Douyin, 5, "browser_type", "title", false},
    {Platform::Douyin, 6, "browser_type", "caption", false},
    {Platform::Douyin, 7, "browser_snapshot", "button_snapshot", false},
    {Platform::Douyin, 8, "browser_click", "publish_click", true},
    {Platform::Douyin, 9, "browser_evaluate", "challenge_check", true},
    {Platform::Douyin, 10, "browser_navigate", "manage_page", true},
    {Platform::Douyin, 11, "browser_evaluate", "works_list_read", true},
    {Platform::Xiaohongshu, 1, "browser_navigate", "publish_page", false},
    {Platform::Xiaohongshu, 2, "browser_evaluate", "login_probe", false},
    {Platform::Xiaohongshu, 3, "browser_evaluate", "note_tab", false},
    {Platform::Xiaohongshu, 4, "browser_evaluate", "upload", false},
    {Platform::Xiaohongshu, 5, "browser_snapshot", "form_snapshot", false},
    {Platform::Xiaohongshu, 6, "browser_type", "title", false},
    {Platform::Xiaohongshu, 7, "browser_type", "body", false},
    {Platform::Xiaohongshu, 8, "browser_evaluate", "button_focus", false},
    {Platform::Xiaohongshu, 9, "browser_snapshot", "button_snapshot", false},
    {Platform::Xiaohongshu, 10, "browser_press_key", "first_tab", false},
    {Platform::Xiaohongshu, 11, "browser_press_key", "second_tab", false},
    {Platform::Xiaohongshu, 12, "browser_press_key", "submitting_enter", true},
    {Platform::Xiaohongshu, 13, "browser_navigate", "manage_page", true},
    {Platform::Xiaohongshu, 14, "browser_evaluate", "note_list_read", true},
};

INSTANTIATE_TEST_SUITE_P(EveryBridgeCall, CrashTable, ::testing::ValuesIn(kCrashes),
                         [](const ::testing::TestParamInfo<Crash>& info) {
                             // Appended, not "0" + a temporary: g++ 12 warns
                             // falsely on that at -O3 (-Wrestrict).
                             std::string number = info.param.call < 10 ? "0" : "";
                             number += std::to_string(info.param.call);
                             return std::string(info.param.platform == Platform::Douyin
                                                    ? "douyin_"
                                                    : "xiaohongshu_") +
                                    number + "_" + info.param.step;
                         });

}  // namespace
}  // namespace veltrim::host::testing
