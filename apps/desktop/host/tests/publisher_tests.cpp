/*
 * Tests that a content publication is routed by its accountId prefix to a fake Douyin or
 * Xiaohongshu platform, with profile and session folders built under the bridge's data root.
 * Wrapped flow errors keep their after_submit flag, and account ids that are not plain folder
 * names are refused before any platform runs. Read-back facts are read for the account, the title
 * and the call's execution id before the flow starts. Each scenario builds its own Routed pair, so
 * call counts start at zero, and checks the RecordingSubmitMark's count of marks.
 */
#include <thread>

#include "publish_fixture.hpp"
#include "veltrim/media-tools/content_publish.hpp"
#include "veltrim/testing/submit_mark.hpp"

namespace veltrim::host::testing {
namespace {

using veltrim::testing::RecordingSubmitMark;

// The first path is the data root that account folders and the runtime's python path are built
// under; the second is passed to every platform config unchanged as the bridge script.
const platform_runtime::BridgeLocation location{"/data/VeltrimMedia",
                                                "/opt/scripts/browser_session.py"};

// Passing a discarded json leaves accountId out entirely, so a call with no account id can be
// tested apart from one with an empty string.
json call_for(json account_id) {
    json call = {{"versionDigest", "0123456789abcdef"},
                 {"contentId", "content-1"},
                 {"title", "手冲新品"},
                 {"body", "到店有礼"},
                 {"assetPaths", {"/data/VeltrimMedia/assets/a.png"}}};
    if (!account_id.is_discarded()) call["accountId"] = std::move(account_id);
    return call;
}

// entries() lists Douyin before Xiaohongshu; each fake counts its own calls, so a test can tell
// which one the prefix picked.
struct Routed {
    FakePlatform douyin, xiaohongshu;
    PlatformEntries entries() { return {douyin.entry(), xiaohongshu.entry()}; }
};

// An empty guard claims no work and reports no other publications.
const ReadBackFacts no_claims = [](const std::string&, const std::string&, const std::string&) {
    return ReadBackGuard{};
};

// Prefixes match case-sensitively and need the hyphen, so "dy-" routes but "dy" and "DY-1" do not;
// a number or a missing id routes nowhere rather than failing.
TEST(Publisher, RoutesByTheAccountIdPrefixWithTheAccountsFolders) {
    enum Target { Douyin, Xiaohongshu, Nowhere };
    const struct {
        json account_id;
        Target target;
    } cases[] = {
        {"dy-1", Douyin},
        {"dy-", Douyin},
        {"xhs-main", Xiaohongshu},
        {"xhs-staff", Xiaohongshu},
        {"xhs-", Xiaohongshu},
        {"DY-1", Nowhere},
        {"XHS-main", Nowhere},
        {"dy", Nowhere},
        {"", Nowhere},
        {"wx-1", Nowhere},
        {"xhs", Nowhere},
        {7, Nowhere},
        {json(json::value_t::discarded), Nowhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account_id.is_discarded() ? "(missing)" : c.account_id.dump());
        Routed routed;
        // The two answers differ, so the output shows whether Douyin ran; the Xiaohongshu answer
        // equals the nowhere result, so the call counts below tell those two apart.
        routed.douyin.answer(PublisherOutput{"verified", "7301"});
        routed.xiaohongshu.answer(PublisherOutput{"pending", std::nullopt});
        const json call = call_for(c.account_id);
        RecordingSubmitMark mark;

        const auto output =
            platform_publish_body(location, call, routed.entries(), mark, no_claims);

        ASSERT_TRUE(output) << output.error().display();
        // An unrouted call still succeeds, as pending with no work id.
        const PublisherOutput expected = c.target == Douyin
                                             ? PublisherOutput{"verified", "7301"}
                                             : PublisherOutput{"pending", std::nullopt};
        EXPECT_EQ(*output, expected);
        EXPECT_EQ(routed.douyin.calls(), c.target == Douyin ? 1 : 0);
        EXPECT_EQ(routed.xiaohongshu.calls(), c.target == Xiaohongshu ? 1 : 0);
        // A publication that reaches no platform has nothing to record.
        EXPECT_EQ(mark.marks, c.target == Nowhere ? 0 : 1);
        if (c.target == Nowhere) continue;
        FakePlatform& platform = c.target == Douyin ? routed.douyin : routed.xiaohongshu;
        // For "dy-1" the profile is "/data/VeltrimMedia/accounts/dy-1/profile" and the session
        // ".../dy-1/session".
        const std::string account =
            "/data/VeltrimMedia/accounts/" + c.account_id.get<std::string>();
        EXPECT_EQ(platform.configs().front(),
                  (PublisherConfig{account + "/profile",
                                   "/data/VeltrimMedia/runtime/.venv/Scripts/python.exe",
                                   "/opt/scripts/browser_session.py", account + "/session"}));
        // The platform receives the call object exactly as given.
        EXPECT_EQ(platform.args().front(), call);
    }
}

// Whatever the inner kind, the outer error is InvalidRequest and its text carries the platform's
// name before the inner display; only the third case sets after_submit true.
TEST(Publisher, WrapsAFlowErrorWithThePlatformAndKeepsWhetherItCameAfterSubmitting) {
    const struct {
        std::string account_id;
        HarnessError error;
        std::string text;
    } cases[] = {
        {"dy-1",
         HarnessError::invalid_request("会话桥接脚本不存在：/opt/scripts/browser_session.py"),
         "invalid request: 抖音执行器失败：invalid request: "
         "会话桥接脚本不存在：/opt/scripts/browser_session.py"},
        {"xhs-main", HarnessError::storage("disk I/O error"),
         "invalid request: 小红书执行器失败：storage failure: disk I/O error"},
        {"dy-2", HarnessError{HarnessError::Kind::InvalidRequest, "发布后读取作品列表失败", true},
         "invalid request: 抖音执行器失败：invalid request: 发布后读取作品列表失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account_id);
        Routed routed;
        // Both fakes fail the same way, so whichever one the prefix picks produces the error.
        routed.douyin.answer(std::unexpected(c.error));
        routed.xiaohongshu.answer(std::unexpected(c.error));

        RecordingSubmitMark mark;
        const auto output = platform_publish_body(location, call_for(c.account_id),
                                                  routed.entries(), mark, no_claims);

        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().display(), c.text);
        EXPECT_EQ(output.error().kind, HarnessError::Kind::InvalidRequest);
        EXPECT_EQ(output.error().after_submit, c.error.after_submit);
    }
}

// Ids with "..", "/" or "\" after the prefix would leave the accounts folder; neither fake may be
// called.
TEST(Publisher, RefusesAnAccountIdThatIsNoPlainFolderNameBeforeAnyBrowserWork) {
    for (const std::string account_id : {"dy-../../x", "xhs-a/b", "dy-a\\b"}) {
        Routed routed;
        RecordingSubmitMark mark;
        const auto output = platform_publish_body(location, call_for(account_id), routed.entries(),
                                                  mark, no_claims);
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().display(), "invalid request: 账号标识不合法：" + account_id);
        EXPECT_EQ(routed.douyin.calls() + routed.xiaohongshu.calls(), 0);
    }
}

// The flow is told which works other publications' receipts hold and which of the
// account's publications reached the platform, read for the title the call
// publishes; when they cannot be read, nothing reaches the browser.
TEST(Publisher, HandsTheFlowTheReadBackFactsReadAsThePublicationStarts) {
    Routed routed;
    RecordingSubmitMark mark;
    std::vector<std::string> reads;
    const ReadBackFacts claims = [&](const std::string& account_id, const std::string& title,
                                     const std::string& execution_id) {
        reads.push_back(account_id + " " + title + " " + execution_id);
        return ReadBackGuard{
            .claimed_work_ids = {"7100000"},
            .others = {{"exec-1", "手冲新品", std::nullopt, false}},
            .claimed_elsewhere = [](const std::string& work_id) { return work_id == "7301"; }};
    };
    // platform_publish_body has no execution id, so these two reads record it as empty.
    ASSERT_TRUE(platform_publish_body(location, call_for("dy-1"), routed.entries(), mark, claims));
    ASSERT_TRUE(
        platform_publish_body(location, call_for("xhs-main"), routed.entries(), mark, claims));
    // The fake sees both the listed id and "7301", which only claimed_elsewhere answers for.
    EXPECT_EQ(routed.douyin.claimed(), (std::vector<std::set<std::string>>{{"7100000", "7301"}}));
    EXPECT_EQ(routed.xiaohongshu.claimed(),
              (std::vector<std::set<std::string>>{{"7100000", "7301"}}));
    EXPECT_EQ(routed.douyin.guards().front().others,
              (std::vector<platform_runtime::OtherPublication>{
                  {"exec-1", "手冲新品", std::nullopt, false}}));
    // An account that publishes nowhere needs none.
    ASSERT_TRUE(platform_publish_body(location, call_for("wx-1"), routed.entries(), mark, claims));
    // Read for the execution the call publishes, which they leave out.
    media_tools::PublishCall publication(mark);
    // Going through ContentPublishTool passes the PublishCall's execution id to the read.
    publication.execution_id = "exec-9";
    ASSERT_TRUE(media_tools::ContentPublishTool(
                    location, std::make_shared<const PlatformPublisher>(routed.entries(), claims))
                    .execute(call_for("dy-1"), publication));
    EXPECT_EQ(reads, (std::vector<std::string>{"dy-1 手冲新品 ", "xhs-main 手冲新品 ",
                                               "dy-1 手冲新品 exec-9"}));

    // A failed read surfaces with the platform prefix and after_submit false, and Douyin's count
    // stays at 2 (the dy-1 body call and the tool call), so the browser is never reached.
    const ReadBackFacts failing = [](const std::string&, const std::string&, const std::string&) {
        return std::expected<ReadBackGuard, std::string>(std::unexpect,
                                                         "业务存储失败：database is locked");
    };
    const auto output =
        platform_publish_body(location, call_for("dy-1"), routed.entries(), mark, failing);
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().display(),
              "invalid request: 抖音执行器失败：业务存储失败：database is locked");
    EXPECT_FALSE(output.error().after_submit);
    EXPECT_EQ(routed.douyin.calls(), 2);
}

// The mark travels with the call: a call run on another thread than the one that
// made its PublishCall still has it, and a call that is no publication's can never
// submit.
TEST(Publisher, HandsTheFlowTheMarkOfItsCallAndRefusesToSubmitWithoutOne) {
    Routed routed;
    routed.douyin.answer(PublisherOutput{"pending", std::nullopt, {"skipped:shared_with(exec-1)"}});
    const media_tools::ContentPublishTool tool(
        location, std::make_shared<const PlatformPublisher>(routed.entries(), no_claims));
    const json call = call_for("dy-1");

    // A plain ToolCallContext has no mark to register, so the flow stops before clicking publish.
    agent_harness::ToolCallContext no_publication;
    const auto unmarked = tool.execute(call, no_publication);
    ASSERT_FALSE(unmarked);
    EXPECT_EQ(unmarked.error().display(),
              "invalid request: 抖音执行器失败：invalid request: 发布前登记失败，未点击发布: "
              "没有可登记提交的执行");
    EXPECT_EQ(routed.douyin.submits(), 0);

    RecordingSubmitMark mark;
    media_tools::PublishCall publication(mark);
    // Executing on a separate thread checks that the mark rides with the PublishCall rather than
    // with the thread.
    std::thread([&] { EXPECT_TRUE(tool.execute(call, publication)); }).join();
    EXPECT_EQ(mark.marks, 1);
    EXPECT_EQ(routed.douyin.submits(), 1);
    // Review notes from the platform's output are copied onto the PublishCall.
    EXPECT_EQ(publication.review_notes, std::vector<std::string>{"skipped:shared_with(exec-1)"});
    // A later unmarked call still fails and leaves the earlier mark count at 1.
    EXPECT_FALSE(tool.execute(call, no_publication));
    EXPECT_EQ(mark.marks, 1);
}

}  // namespace
}  // namespace veltrim::host::testing
