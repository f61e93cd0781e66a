/*
 * Tests BridgeReadBack, which reads a platform's works-management page to decide whether a
 * submitted work was published, and answers with a ReadBackReport. The fixture builds the adapter
 * over a scripted WorksPage and a RecordingPacer. Each test fills page_.script with lists, pauses,
 * work ids or failures, calls read_back_work, and compares the report, the recorded page calls and
 * the recorded pauses. Account ids are sorted first: the other forms shown get the runtime note
 * and no browser, while "dy-1" and "dy-" go on to the page steps. The last two tests swap in the
 * production read-back to check the arguments and request the session bridge receives.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "read_back_fixture.hpp"
#include "veltrim/host/publish/platform_entries.hpp"
#include "veltrim/platform-runtime/runtime_layout.hpp"
#include "veltrim/testing/fake_runtime.hpp"
#include "veltrim/testing/temp_dir.hpp"

namespace veltrim::host::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform_runtime::RecordingPacer;
using Calls = std::vector<std::string>;
using Pauses = std::vector<std::chrono::milliseconds>;

// The pacer records every short pause as three seconds, so a read-back that reads the list three
// times expects three entries of 3s.
Pauses short_pauses(std::size_t count) {
    return Pauses(count, std::chrono::seconds(3));
}

// The shape of every outcome here that did not verify: evidence only, no work id, no URL, no
// status, and verified false.
ReadBackReport unverified(std::string evidence) {
    return {std::move(evidence), std::nullopt, std::nullopt, std::nullopt, false};
}

// Status is always "published" with verified true; the URL stays empty unless the card carried
// one, as in the "listed" case further down.
ReadBackReport verified(std::string evidence, std::optional<std::string> work_id,
                        std::optional<std::string> work_url = std::nullopt) {
    return {std::move(evidence), std::move(work_id), std::move(work_url), "published", true};
}

// The calls of a read-back that opens the page and reads the list `reads` times.
Calls page_reads(int reads) {
    // The first read follows navigation and one pause, and each later read adds one more pause
    // before it. For reads = 3 that gives navigate, pause, list, pause, list, pause, list: seven
    // calls.
    Calls calls{"navigate " + kManageUrl, "pause_short", "works_list"};
    for (int i = 1; i < reads; ++i) {
        calls.push_back("pause_short");
        calls.push_back("works_list");
    }
    return calls;
}

class ReadBackTest : public ::testing::Test {
  protected:
    // EXPECT_TRUE rather than ASSERT lets a failing call report its error text and still hand the
    // test an empty report to compare.
    ReadBackReport read_back(const std::string& account_id, const std::string& title,
                             const std::string& digest = "0123456789abcdef",
                             const ReadBackGuard& guard = {}) {
        auto report = adapter_.read_back_work(account_id, title, digest, guard);
        EXPECT_TRUE(report) << report.error().display();
        return report ? *report : ReadBackReport{};
    }

    // Account folders live under this directory: accounts/<id>/profile and accounts/<id>/session,
    // as the config check further down shows.
    fs::path data_dir() const { return dir_ / "VeltrimMedia"; }

    veltrim::testing::TempDir dir_{"host-read-back"};
    WorksPage page_;
    std::shared_ptr<RecordingPacer> pacer_ = std::make_shared<RecordingPacer>();
    // Members are initialised in declaration order, so dir_, page_ and pacer_ must stand above
    // adapter_, whose initializer calls data_dir() and page_.read_back(pacer_).
    BridgeReadBack adapter_{data_dir(), "/runtime/python.exe", "/runtime/browser_session.py",
                            kReadyNote, page_.read_back(pacer_)};
};

TEST_F(ReadBackTest, TheNoteSaysWhetherTheRuntimeCheckPassed) {
    // With no runtime error the adapter gets the ready note; with one, the note carries the
    // formatted error after its prefix.
    EXPECT_EQ(read_back_note(std::nullopt), "运行时已就绪，但真实平台回读尚未接通");
    const std::string missing =
        platform_runtime::fmt_runtime_error(platform_runtime::ComponentMissing{"私有 Python"});
    EXPECT_EQ(read_back_note(missing), "指纹浏览器运行时不可用：" + missing);
}

TEST_F(ReadBackTest, EveryAccountThatIsNotDouyinIsAnsweredTheNoteWithoutTheBrowser) {
    const std::string failed_note = read_back_note("运行时根目录不存在");
    const BridgeReadBack failed_runtime(data_dir(), "/runtime/python.exe",
                                        "/runtime/browser_session.py", failed_note,
                                        page_.read_back(pacer_));
    // The ids cover case changes, other separators, a leading space, a bare prefix, the empty id
    // and other platforms. Each is answered with the note its adapter was built with, for both the
    // ready and the failed runtime.
    for (const std::string id :
         {"xhs-main", "xhs-", "DY-1", "Dy-1", "dy1", "dy_1", " dy-1", "dy", "d", "", "wx-1"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(read_back(id, "手冲新品"), unverified(kReadyNote));
        EXPECT_EQ(failed_runtime.read_back_work(id, "手冲新品", "0123456789abcdef", {}),
                  unverified(failed_note));
    }
    // No config and no page call prove that no browser session was started for any of these ids.
    EXPECT_EQ(page_.configs(), std::vector<PublisherConfig>{});
    EXPECT_EQ(page_.calls(), Calls{});
}

TEST_F(ReadBackTest, FindsThePublishedCardAtTheThirdRead) {
    // The first list is null, so it holds no card and reading goes on. The second has the title
    // only as "reviewing". The third has a published card whose title starts with the wanted one,
    // and that card is taken. The next test shows that a card holding the title elsewhere than at
    // its start is not taken.
    page_.script.lists = {
        nullptr,  // not a list: no card, and the reads go on
        json::array({work_card("手冲新品", "reviewing"), work_card("其他作品", "published")}),
        json::array(
            {work_card("其他作品", "published"), work_card("手冲新品 第二杯半价", "published")}),
    };

    const auto report = read_back("dy-1", "手冲新品");

    EXPECT_EQ(report,
              verified("抖音作品管理页回读到《手冲新品》且状态已发布：workId=7301", "7301"));
    Calls calls = page_reads(3);
    // The card carries no work id, so its edit page is asked; "#1" is its index in the third list.
    // The scripted page's default answer gives 7301.
    calls.push_back("resolve_work_id #1 手冲新品 第二杯半价 " + kManageUrl);
    EXPECT_EQ(page_.calls(), calls);
    EXPECT_EQ(pacer_->pauses(), short_pauses(3));
    const fs::path account = data_dir() / "accounts" / "dy-1";
    // One session config per read-back, built from the account's profile and session folders and
    // the two runtime paths.
    EXPECT_EQ(page_.configs(),
              (std::vector<PublisherConfig>{{account / "profile", "/runtime/python.exe",
                                             "/runtime/browser_session.py", account / "session"}}));
    // The works page shows no digest to compare.
    EXPECT_EQ(read_back("dy-1", "手冲新品", "fedcba9876543210"), report);
}

TEST_F(ReadBackTest, AWorkNeverListedAsPublishedIsNotFoundAfterEightReads) {
    // Only "published" counts. Rejected, private, draft and review states, including a localized
    // review label, are all passed by.
    const std::vector<json> lists = {
        json::array({work_card("手冲新品", "reviewing")}),
        json::array({work_card("手冲新品", "rejected"), work_card("手冲新品", "self_only"),
                     work_card("手冲新品", "draft"), work_card("手冲新品", "审核中")}),
        // Published, but the wanted title stands only inside the card's.
        json::array({work_card("门店手冲新品", "published")}),
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.dump());
        WorksPage page;
        // A single scripted list answers all eight reads.
        page.script.lists = {list};
        const auto pacer = std::make_shared<RecordingPacer>();
        // A fresh page, pacer and adapter per case keep the recorded calls and pauses counted per
        // case.
        const BridgeReadBack adapter(data_dir(), "python", "script", kReadyNote,
                                     page.read_back(pacer));

        EXPECT_EQ(adapter.read_back_work("dy-1", "手冲新品", "", {}),
                  unverified("抖音作品管理页未回读到《手冲新品》：SubmittedUnverified（steps=["
                             "\"expect:video_count=1\", "
                             "\"manage_page\", \"reads:8\", \"not_found\"]）"));
        // Eight is the limit on reads; the evidence ends with "reads:8" and "not_found".
        EXPECT_EQ(page.calls(), page_reads(8));
        EXPECT_EQ(pacer->pauses(), short_pauses(8));
    }
}

TEST_F(ReadBackTest, AFailingPageStepEndsTheReadBackNamingTheStepAndItsError) {
    const auto failure = std::unexpected(bridge_failure("页面\"崩溃\""));
    // The bridge message has plain quotes, but they show backslash-escaped here because the
    // message sits inside the quoted NeedsUser text.
    const std::string error = R"(invalid request: 会话桥返回错误: 页面\"崩溃\")";
    const struct {
        std::string name;
        WorksPageScript script;
        std::string message;
        Calls calls;
    } cases[] = {
        {"navigate", {.navigate = failure}, "打开管理页失败: ", {"navigate " + kManageUrl}},
        {"first pause",
         {.pauses = {failure}},
         "等待管理页渲染失败: ",
         {"navigate " + kManageUrl, "pause_short"}},
        {"second read", {.lists = {json::array(), failure}}, "读取作品列表失败: ", page_reads(2)},
        {"pause before the third read",
         {.pauses = {{}, {}, failure}},
         "等待作品列表渲染失败: ",
         [] {
             Calls calls = page_reads(2);
             calls.push_back("pause_short");
             return calls;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorksPage page;
        page.script = c.script;
        const BridgeReadBack adapter(data_dir(), "python", "script", kReadyNote,
                                     page.read_back(std::make_shared<RecordingPacer>()));

        EXPECT_EQ(adapter.read_back_work("dy-1", "手冲新品", "", {}),
                  unverified("抖音回读需要人工处理：NeedsUser(\"" + c.message + error + "\")"));
        EXPECT_EQ(page.calls(), c.calls);
    }
}

// A work whose id is not learned can never be checked against another's: it is not
// taken, and its edit page, asked once, is not asked again at the later reads.
TEST_F(ReadBackTest, TheWorkIdComesFromTheCardOrElseFromItsEditPage) {
    json listed = work_card("手冲新品", "published");
    listed["work_id"] = "7399";
    listed["work_url"] = "https://www.douyin.com/video/7399";
    // The reason the id was not learned stands before the skip step. Reading then goes on to the
    // limit, because no other card can be matched.
    const auto not_learned = [](const std::string& why) {
        return unverified(
            "抖音作品管理页未回读到《手冲新品》：SubmittedUnverified（steps=[\"expect:video_count="
            "1\", "
            "\"manage_page\", \"" +
            why +
            "\", \"skipped:no_work_id(手冲新品)\", \"reads:8\", "
            "\"not_found\"]）");
    };
    const struct {
        std::string name;
        json card;
        BridgeResult<std::optional<std::string>> resolved;
        ReadBackReport report;
    } cases[] = {
        {"listed", listed, std::optional<std::string>("7301"),
         verified("抖音作品管理页回读到《手冲新品》且状态已发布：workId=7399", "7399",
                  "https://www.douyin.com/video/7399")},
        {"edit page", work_card("手冲新品", "published"), std::optional<std::string>("7301"),
         verified("抖音作品管理页回读到《手冲新品》且状态已发布：workId=7301", "7301")},
        {"edit page without id", work_card("手冲新品", "published"), std::optional<std::string>(),
         not_learned("work_id:missing")},
        {"edit page failing", work_card("手冲新品", "published"),
         std::unexpected(bridge_failure("超时")),
         not_learned(R"(work_id:error(invalid request: 会话桥返回错误: 超时))")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorksPage page;
        page.script.lists = {json::array({c.card})};
        page.script.work_ids = {c.resolved};
        const BridgeReadBack adapter(data_dir(), "python", "script", kReadyNote,
                                     page.read_back(std::make_shared<RecordingPacer>()));

        EXPECT_EQ(adapter.read_back_work("dy-1", "手冲新品", "", {}), c.report);
        Calls calls{"navigate " + kManageUrl, "pause_short"};
        // A verified case ends after its first read; the others read eight times. The edit page is
        // asked only at the first read, and never when the card lists its own id.
        for (int read = 1; read <= (c.report.verified ? 1 : 8); ++read) {
            if (read > 1) calls.push_back("pause_short");
            calls.push_back("works_list");
            if (c.name != "listed" && read == 1)
                calls.push_back("resolve_work_id #0 手冲新品 " + kManageUrl);
        }
        EXPECT_EQ(page.calls(), calls);
    }
}

TEST_F(ReadBackTest, ABlankTitleIsNotLookedFor) {
    // Empty text, ASCII spaces, and an ideographic space with tab and newline all count as blank.
    for (const std::string title : {"", "   ", "\u3000\t\n"}) {
        EXPECT_EQ(read_back("dy-1", title),
                  unverified("缺少内容标题，无法在抖音作品管理页定位作品"));
    }
    // A blank title is answered before any session config is made.
    EXPECT_EQ(page_.configs(), std::vector<PublisherConfig>{});
}

TEST_F(ReadBackTest, AnAccountIdThatIsNoPlainFolderNameNeverReachesTheBrowser) {
    // Both path-separator forms are refused while the account folder is located, so no config is
    // built.
    EXPECT_EQ(
        read_back("dy-a/../../b", "手冲新品"),
        unverified(
            "抖音回读需要人工处理：NeedsUser(\"定位账号目录失败: 账号标识不合法：dy-a/../../b\")"));
    EXPECT_EQ(
        read_back("dy-1\\..", "手冲新品"),
        unverified(
            R"(抖音回读需要人工处理：NeedsUser("定位账号目录失败: 账号标识不合法：dy-1\\.."))"));
    EXPECT_EQ(page_.configs(), std::vector<PublisherConfig>{});
}

// The production tools: each page step is one call of the account's session bridge.
// A failure before the first pause keeps the real pacer from waiting.
TEST_F(ReadBackTest, ProductionReadBacksCallTheAccountsSessionBridge) {
    // The fake runtime gives the adapter a real interpreter path and bridge script under the data
    // directory.
    veltrim::testing::install_fake_runtime(data_dir());
    const fs::path root = platform_runtime::runtime_root(data_dir());
    const BridgeReadBack adapter(data_dir(), platform_runtime::runtime_python(root),
                                 platform_runtime::locate_bridge_script(data_dir()), kReadyNote,
                                 douyin_read_back(std::make_shared<platform_runtime::RealPacer>()));
    EXPECT_EQ(adapter.python(), platform_runtime::runtime_python(root));
    EXPECT_EQ(adapter.note(), kReadyNote);
    const fs::path account = data_dir() / "accounts" / "dy-1";
    // The scripted navigate exits with status 1, and its stderr becomes the text of the bridge
    // error.
    veltrim::testing::write_fake_scenario(
        account / "session", {{"browser_navigate", {{"exit", 1}, {"stderr", "页面打不开"}}}});

    EXPECT_EQ(
        adapter.read_back_work("dy-1", "手冲新品", "", {}),
        unverified(
            "抖音回读需要人工处理：NeedsUser(\"打开管理页失败: invalid request: 会话桥返回错误: "
            "页面打不开\")"));

    const auto calls = veltrim::testing::read_fake_calls(account / "session");
    // Navigation is the first step, so its failure leaves exactly one bridge call.
    ASSERT_EQ(calls.size(), 1u);
    const auto& argv = calls[0]["argv"];
    // The recorded argv starts with the bridge script. The session folder and the profile folder
    // stand at positions 3 and 5.
    EXPECT_EQ(argv[0], (root / "scripts" / "browser_session.py").string());
    EXPECT_EQ(argv[3], (account / "session").string());
    EXPECT_EQ(argv[5], (account / "profile").string());
    EXPECT_EQ(json::parse(calls[0]["request"].get<std::string>()),
              (json{{"tool", "browser_navigate"}, {"arguments", {{"url", kManageUrl}}}}));
}

// The runtime check does not stop a Douyin read-back; its bridge reports the gap.
TEST_F(ReadBackTest, ADouyinReadBackWithoutARuntimeReportsTheMissingInterpreter) {
    // No fake runtime is installed here, so the interpreter path points at nothing.
    const fs::path root = platform_runtime::runtime_root(data_dir());
    const BridgeReadBack adapter(data_dir(), platform_runtime::runtime_python(root),
                                 platform_runtime::locate_bridge_script(data_dir()),
                                 read_back_note("运行时缺失"),
                                 douyin_read_back(std::make_shared<platform_runtime::RealPacer>()));
    // The bare "dy-" prefix also takes this path; both ids fail at navigation with the
    // missing-runtime message.
    for (const std::string id : {"dy-1", "dy-"}) {
        EXPECT_EQ(adapter.read_back_work(id, "手冲新品", "", {}),
                  unverified("抖音回读需要人工处理：NeedsUser(\"打开管理页失败: invalid request: "
                             "随包 Python 运行时缺失，无法启动会话桥\")"));
    }
}

}  // namespace
}  // namespace veltrim::host::testing
