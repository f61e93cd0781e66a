/*
 * Tests approving a publication execution, run against the PublishTest fixture's app and ledger
 * stores and its fake Douyin and Xiaohongshu platforms. Each test requests an execution, sets what
 * the fake answers or holds it mid-call, and approves. It then reads back the execution's status,
 * steps and error, its receipt, the approval, the tool intent and the ledger event. Threads with
 * hold and release let tests read the stores between the submit and the platform's answer. They
 * also show that execution and account locks serialize overlapping approvals and leave no entries
 * behind. Refusals are matched by their display text.
 */
#include <atomic>
#include <map>
#include <thread>

#include "publish_fixture.hpp"
#include "veltrim/host/commands/page_forms.hpp"
#include "veltrim/media-store/json.hpp"

namespace veltrim::host::testing {
namespace {

using veltrim::testing::eventually;

// Helpers that shorten calls on the shared flow and stores; each reads back through the fixture's
// app and ledger queries.
class ApprovalTest : public PublishTest {
  protected:
    // The fixture's approvals all go through the shared flow(); the takeover test opens its own
    // flow and calls approve_publish_execution directly.
    std::expected<ApproveOutcome, PublishError> approve(const std::string& execution_id) {
        return approve_publish_execution(flow(), execution_id);
    }

    // Expected text when an execution's status is anything but waiting for approval, naming the id
    // and the status found; it serves repeated approvals, forced statuses and taken-over
    // executions alike.
    std::string refusal(const std::string& execution_id, const std::string& status) {
        return "业务存储失败：执行 " + execution_id + " 状态为 " + status + "，不能审批";
    }

    // As the expectations show, each row comes back with its columns joined by "|" and SQL NULL
    // written as NULL, so an empty work_url shows as two bars in a row.
    Rows receipts(const std::string& execution_id) {
        return app(
            "SELECT work_id, work_url, status, evidence FROM receipts WHERE execution_id = '" +
            execution_id + "'");
    }

    // The request's tool intent is keyed by its run id with the suffix _1; front() needs that row
    // to exist, so call this only after a request.
    std::string intent_status(const PublishRequestOutcome& outcome) {
        return ledger("SELECT status FROM tool_intents WHERE intent_id = 'int_" + outcome.run_id +
                      "_1'")
            .front();
    }
};

// A work that a receipt already holds was on the platform before this publication:
// the flow is told every such id, of either platform.
TEST_F(ApprovalTest, TheFlowIsToldTheWorkIdsReceiptsAlreadyHold) {
    // The first Douyin call comes before any receipt exists, hence the empty first set below; by
    // the third call both earlier verified works are held, one from each platform.
    douyin_.answer(PublisherOutput{"verified", "7100000"});
    ASSERT_TRUE(approve(requested("dy-1", "本周新品").execution_id));
    xiaohongshu_.answer(PublisherOutput{"verified", "64aa01"});
    ASSERT_TRUE(approve(requested("xhs-main", "本周笔记").execution_id));
    douyin_.answer(PublisherOutput{"pending", std::nullopt});
    ASSERT_TRUE(approve(requested("dy-2", "本周新品 ").execution_id));

    // claimed() keeps one set per call to that fake, in call order: two Douyin calls, then one
    // Xiaohongshu call that already sees the Douyin work 7100000.
    EXPECT_EQ(douyin_.claimed(), (std::vector<std::set<std::string>>{{}, {"64aa01", "7100000"}}));
    EXPECT_EQ(xiaohongshu_.claimed(), (std::vector<std::set<std::string>>{{"7100000"}}));
}

// The account's other publications that reached the platform, hold no work and could
// own a card of this one's title, read once this one has the account: the read-back
// must not take their works for this one's. Which publication had a card's title,
// those holding their works included, is asked of the store as the cards are listed.
TEST_F(ApprovalTest, TheFlowIsToldTheAccountsOtherPublications) {
    // Five approvals on one fake, one guard each: 0 the first (dy-1, pending, no work), 1 the
    // second (dy-1, work 7301), 2 the third (dy-1, pending), 3 the dy-1 冷萃 one, 4 the dy-2 one.
    douyin_.answer(PublisherOutput{"pending", std::nullopt});
    const auto first = requested("dy-1", "本周新品");
    ASSERT_TRUE(approve(first.execution_id));
    douyin_.answer(PublisherOutput{"verified", "7301"});
    const auto second = requested("dy-1", "冷萃上新");
    ASSERT_TRUE(approve(second.execution_id));
    douyin_.answer(PublisherOutput{"pending", std::nullopt});
    const auto third = requested("dy-1", "本周新品 第二期");
    ASSERT_TRUE(approve(third.execution_id));
    // No new answer is set, so the pending answer from above also serves these two approvals.
    ASSERT_TRUE(approve(requested("dy-1", "冷萃").execution_id));
    ASSERT_TRUE(approve(requested("dy-2", "本周新品").execution_id));

    // row_time reads the submission time the flow stored, so the expected values carry the same
    // moment the flow was given.
    const auto submitted_at =
        [&](const std::string& id) -> std::optional<std::chrono::system_clock::time_point> {
        return row_time(
            app("SELECT submitted_at FROM execution_submissions WHERE execution_id = '" + id + "'")
                .front());
    };
    // Only guard 2 is told of anyone: the first publication, same account, submitted and holding
    // no work, whose title 本周新品 begins the third's title. The second holds 7301 and is never
    // listed; the dy-2 call belongs to another account.
    const platform_runtime::OtherPublication waiting{first.execution_id, "本周新品",
                                                     submitted_at(first.execution_id), false};
    const platform_runtime::OtherPublication longer{third.execution_id, "本周新品 第二期",
                                                    submitted_at(third.execution_id), false};
    // One guard per Douyin call in call order, each carrying the others it was told and a
    // titled_elsewhere lookup.
    const auto guards = douyin_.guards();
    std::vector<std::vector<platform_runtime::OtherPublication>> told;
    for (const auto& guard : guards) told.push_back(guard.others);
    EXPECT_EQ(told, (std::vector<std::vector<platform_runtime::OtherPublication>>{
                        {}, {}, {waiting}, {}, {}}));
    // Makes the comparison above meaningful: the first publication has a stored submission time,
    // not an empty optional equal to an empty one.
    EXPECT_TRUE(waiting.submitted_at.has_value());

    // The account's publications of a card's title, by the platform's rule, whether they
    // hold their work or not; never the asking one's own, nor another account's.
    ASSERT_EQ(guards.size(), 5u);
    // An exact-match rule, so the lookups below depend only on which publications are searched,
    // not on how a platform compares titles.
    const platform_runtime::TitleRule exact = [](std::string_view card, std::string_view wanted) {
        return card == wanted;
    };
    // The execution id that the given guard's titled_elsewhere finds for a card title, or "none"
    // when it finds none.
    const auto titled = [&](std::size_t call, std::string_view card_title) {
        return guards[call].titled_elsewhere(card_title, exact).value_or("none");
    };
    // Guard 3 finds the second even though it holds work 7301, and the third though it holds none.
    EXPECT_EQ(titled(3, "冷萃上新"), second.execution_id);
    EXPECT_EQ(titled(3, "本周新品 第二期"), third.execution_id);
    // Guard 2 belongs to the third publication, so its own title yields none; guard 4 is dy-2's,
    // so dy-1's second is not found.
    EXPECT_EQ(titled(2, "本周新品 第二期"), "none");
    EXPECT_EQ(titled(4, "冷萃上新"), "none");
}

TEST_F(ApprovalTest, RecordsEachPublicationOutcomeOnTheExecutionAndAReceipt) {
    // Per case: the scripted answer, the outcome returned, the execution's status and steps, the
    // receipt row, and workId as it appears in the tool.executed payload (a quoted id, "" or
    // null).
    const struct {
        std::string account_id;
        FakePlatform::Answer answer;
        ApproveOutcome outcome;  // without the execution id
        std::string status;
        std::vector<std::string> steps;
        std::string receipt;
        std::string work_id_json;
    } cases[] = {
        {"dy-1",
         PublisherOutput{"verified", "7301"},
         {"", "verified", "7301"},
         "verified",
         {"requested", "approved", "submitted", "verified"},
         "7301||verified|平台回读回执：workId=7301，state=verified",
         "\"7301\""},
        {"dy-1",
         PublisherOutput{"pending", std::nullopt},
         {"", "pending", std::nullopt},
         "submitted_unverified",
         {"requested", "approved", "submitted"},
         "NULL||pending|执行器回执 state=pending：未回读到作品，保持待核验",
         "null"},
        // A work that may be this one's was listed but left to the owner: the receipt says why.
        {"dy-1",
         PublisherOutput{
             "pending", std::nullopt, {"skipped:shared_with(exec-a)", "skipped:no_time(exec-b)"}},
         {"", "pending", std::nullopt},
         "submitted_unverified",
         {"requested", "approved", "submitted"},
         "NULL||pending|执行器回执 "
         "state=pending：未回读到作品（skipped:shared_with(exec-a)，skipped:no_time(exec-b)），"
         "保持待核验",
         "null"},
        {"xhs-main",
         PublisherOutput{"verified", std::nullopt},
         {"", "verified", std::nullopt},
         "submitted_unverified",
         {"requested", "approved", "submitted"},
         "NULL||verified|执行器回执 state=verified：未回读到作品，保持待核验",
         "null"},
        {"dy-2",
         PublisherOutput{"verified", ""},
         {"", "verified", ""},
         "verified",
         {"requested", "approved", "submitted", "verified"},
         "||verified|平台回读回执：workId=，state=verified",
         "\"\""},
        // No platform of ours: nothing is published and nothing is read back.
        {"wx-1",
         PublisherOutput{"verified", "never"},
         {"", "pending", std::nullopt},
         "submitted_unverified",
         {"requested", "approved", "submitted"},
         "NULL||pending|执行器回执 state=pending：未回读到作品，保持待核验",
         "null"},
    };
    // Adds the wx-1 account the last case approves; per that case its approval makes no platform
    // call and ends pending with no work.
    exec(app_db(),
         "INSERT INTO accounts (id, platform, name, note, profile_ref, mode) "
         "VALUES ('wx-1', '\"douyin\"', '视频号', '', '独立环境 5', '单次发布')");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account_id + " " + c.outcome.status);
        // Both fakes get the same answer, so the case's account alone decides which one is called.
        douyin_.answer(c.answer);
        xiaohongshu_.answer(c.answer);
        // Counted before approving, so the check below sees exactly one new call per case and none
        // for wx-1.
        const int platform_calls = douyin_.calls() + xiaohongshu_.calls();
        const auto requested = this->requested(c.account_id, "手冲新品 " + c.status);
        const std::string& id = requested.execution_id;

        const auto outcome = approve(id);

        ASSERT_TRUE(outcome) << outcome.error().display();
        // The execution id is known only after the request, so it is filled in here before
        // comparing.
        ApproveOutcome expected = c.outcome;
        expected.execution_id = id;
        EXPECT_EQ(*outcome, expected);
        EXPECT_EQ(douyin_.calls() + xiaohongshu_.calls(),
                  platform_calls + (c.account_id == "wx-1" ? 0 : 1));
        const auto stored = execution(id);
        // A verified answer with a work id, even the empty one of the dy-2 case, makes the
        // execution verified with the verified step; without a work id it stays
        // submitted_unverified whatever state was reported, as the xhs-main case shows.
        EXPECT_EQ(stored.status, c.status);
        EXPECT_EQ(stored.steps, c.steps);
        EXPECT_EQ(stored.error, std::nullopt);
        // The evidence names the read-back work, or says none was read back and lists any skipped
        // notes the answer carried, in order.
        EXPECT_EQ(receipts(id), Rows{c.receipt});
        EXPECT_EQ(approval_status(requested.approval_id), "approved");
        // The approval is decided by 店主 with no reason.
        EXPECT_EQ(ledger("SELECT decided_by, reason FROM approvals WHERE approval_id = '" +
                         requested.approval_id + "'"),
                  Rows{"店主|NULL"});
        const std::string intent = "int_" + requested.run_id + "_1";
        // The payload records accountId, status, versionDigest and workId under the intent's id,
        // with workId as raw JSON.
        EXPECT_EQ(
            ledger("SELECT payload FROM events WHERE kind = 'tool.executed' AND run_id = '" +
                   requested.run_id + "'"),
            Rows{"{\"intent_id\":\"" + intent + "\",\"output\":{\"accountId\":\"" + c.account_id +
                 "\",\"status\":\"" + c.outcome.status + "\",\"versionDigest\":\"" +
                 requested.version_digest + "\",\"workId\":" + c.work_id_json + "}}"});
        EXPECT_EQ(intent_status(requested), "executed");

        // A second approval is refused by status, which now reads verified or
        // submitted_unverified.
        const auto again = approve(id);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().display(), refusal(id, c.status));
    }
}

TEST_F(ApprovalTest, AnswersThePageFormOfTheOutcome) {
    // Keys are camelCase, and an absent work id is written as null rather than left out.
    EXPECT_EQ(media_store::json_text(serialize_approve_outcome({"exec-1", "verified", "7301"})),
              "{\"executionId\":\"exec-1\",\"status\":\"verified\",\"workId\":\"7301\"}");
    EXPECT_EQ(
        media_store::json_text(serialize_approve_outcome({"exec-1", "pending", std::nullopt})),
        "{\"executionId\":\"exec-1\",\"status\":\"pending\",\"workId\":null}");
}

TEST_F(ApprovalTest, RefusesWhatIsNotWaitingForApprovalAndWritesNothing) {
    // Every status but the exact pending_approval is refused, Pending_approval included, so the
    // comparison is case-sensitive.
    for (const std::string status :
         {"verified", "submitted_unverified", "failed", "takeover", "Pending_approval"}) {
        const auto requested = this->requested("dy-1", "手冲新品 " + status);
        exec(app_db(), "UPDATE executions SET status = '" + status + "' WHERE id = '" +
                           requested.execution_id + "'");
        // Snapshot of what the stores hold, so the refusal can be shown to write nothing.
        const Rows before = written();

        const auto outcome = approve(requested.execution_id);

        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().display(), refusal(requested.execution_id, status));
        EXPECT_EQ(written(), before);
    }
    // No refused approval reached the platform.
    EXPECT_EQ(douyin_.calls(), 0);

    EXPECT_EQ(approve("exec-missing").error().display(),
              "业务存储失败：业务对象不存在：exec-missing");
    // An execution with a NULL approval_id is refused for that; one pointing at a missing approval
    // gets the approval store's not-found error.
    const auto requested = this->requested();
    exec(app_db(),
         "UPDATE executions SET approval_id = NULL WHERE id = '" + requested.execution_id + "'");
    EXPECT_EQ(approve(requested.execution_id).error().display(),
              "业务存储失败：执行 " + requested.execution_id + " 缺少审批标识");
    exec(app_db(), "UPDATE executions SET approval_id = 'apr_missing' WHERE id = '" +
                       requested.execution_id + "'");
    EXPECT_EQ(approve(requested.execution_id).error().display(), "not found: approval apr_missing");
    EXPECT_EQ(douyin_.calls(), 0);
}

TEST_F(ApprovalTest, AFailedPreparationIsRecordedAndTheApprovalCanBeRetried) {
    const auto requested = this->requested();
    const std::string& id = requested.execution_id;
    // This harness error carries no after-submit flag, so the flow fails before submitting.
    douyin_.answer(std::unexpected(HarnessError::invalid_request("需要先登录抖音创作者中心")));
    const std::string failure =
        "invalid request: 抖音执行器失败：invalid request: 需要先登录抖音创作者中心";

    const auto failed = approve(id);

    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), failure);
    // A failure before the submit leaves the execution waiting for approval with steps up to
    // approved and the error kept, while the approval is already approved, the intent stays
    // recorded and no receipt exists.
    auto stored = execution(id);
    EXPECT_EQ(stored.status, "pending_approval");
    EXPECT_EQ(stored.steps, (std::vector<std::string>{"requested", "approved"}));
    EXPECT_EQ(stored.error, failure);
    EXPECT_EQ(approval_status(requested.approval_id), "approved");
    EXPECT_EQ(intent_status(requested), "recorded");
    EXPECT_EQ(receipts(id), Rows{});
    // The page asks the owner to approve again; a new request points at the same execution.
    EXPECT_EQ(request(stored.content_id), requested);

    douyin_.answer(PublisherOutput{"verified", "7301"});
    // The retry clears the stored error and completes the steps.
    const auto retried = approve(id);

    ASSERT_TRUE(retried) << retried.error().display();
    EXPECT_EQ(*retried, (ApproveOutcome{id, "verified", "7301"}));
    stored = execution(id);
    EXPECT_EQ(stored.status, "verified");
    EXPECT_EQ(stored.steps,
              (std::vector<std::string>{"requested", "approved", "submitted", "verified"}));
    EXPECT_EQ(stored.error, std::nullopt);
    EXPECT_EQ(receipts(id), Rows{"7301||verified|平台回读回执：workId=7301，state=verified"});
    // Two calls but one tool.executed event: the failed call wrote none.
    EXPECT_EQ(douyin_.calls(), 2);
    EXPECT_EQ(ledger("SELECT COUNT(*) FROM events WHERE kind = 'tool.executed'"), Rows{"1"});
}

TEST_F(ApprovalTest, AnAlreadyPublishedVersionIsNotPublishedAgain) {
    const auto first = requested();
    ASSERT_TRUE(approve(first.execution_id));
    // After a publication, a new request for the same version makes a new execution reusing the
    // approved approval.
    const auto again = request(execution(first.execution_id).content_id);
    EXPECT_NE(again.execution_id, first.execution_id);
    EXPECT_EQ(again.approval_id, first.approval_id);

    // Approving it is a conflict, so that execution stays at requested and the platform was called
    // only once.
    EXPECT_EQ(approve(again.execution_id).error().display(),
              "conflict: approval " + first.approval_id + " is already approved");
    EXPECT_EQ(execution(again.execution_id).steps, std::vector<std::string>{"requested"});
    EXPECT_EQ(douyin_.calls(), 1);
}

TEST_F(ApprovalTest, TheExecutionIsMarkedSubmittedBeforeThePlatformTakesTheWork) {
    const auto requested = this->requested();
    const std::string& id = requested.execution_id;
    douyin_.hold();  // the platform has the work; its answer is still to come
    std::expected<ApproveOutcome, PublishError> outcome;
    // Runs on its own thread so the stores can be read while the fake holds after the submit.
    std::thread approval([&] { outcome = approve(id); });
    EXPECT_TRUE(eventually([&] { return douyin_.submits() == 1; }));

    // Read while held: status is already submitted_unverified with the submitted step and no
    // error, one submission row is timed within the last minute, and no receipt exists yet.
    const Rows marked = app("SELECT status, steps, error FROM executions WHERE id = '" + id + "'");
    const Rows moments = app("SELECT COUNT(*) FROM execution_submissions WHERE execution_id = '" +
                             id + "' AND submitted_at >= datetime('now', '-1 minute')");
    const Rows receipts_meanwhile = receipts(id);
    // Released before joining; otherwise join waits on the held fake.
    douyin_.release();
    approval.join();

    EXPECT_EQ(marked, Rows{R"(submitted_unverified|["requested","approved","submitted"]|NULL)"});
    EXPECT_EQ(moments, Rows{"1"});
    EXPECT_EQ(receipts_meanwhile, Rows{});
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(execution(id).status, "verified");
    // A finished approval leaves no entry in the execution lock map.
    EXPECT_EQ(flow().execution_locks().size(), 0u);
}

TEST_F(ApprovalTest, OverlappingApprovalsOfAFailingExecutionAreRefusedAtOnceAndTheFlowRunsOnce) {
    const auto requested = this->requested();
    const std::string& id = requested.execution_id;
    douyin_.answer(std::unexpected(HarnessError::invalid_request("需要先登录抖音创作者中心")));
    douyin_.hold();
    // Eight approvals of one execution at once, with the fake set to fail and held.
    std::vector<std::expected<ApproveOutcome, PublishError>> outcomes(8);
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (auto& outcome : outcomes) {
        // Each thread writes its own element of outcomes and counts itself answered once it
        // returns.
        threads.emplace_back([&] {
            outcome = approve(id);
            ++answered;
        });
    }
    // The seven others are answered while the first one's flow still runs.
    EXPECT_TRUE(eventually([&] { return answered == 7 && douyin_.calls() == 1; }));
    // Released only once seven have returned, while the eighth is still inside the flow.
    douyin_.release();
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(douyin_.calls(), 1);
    const std::string busy = "业务存储失败：执行 " + id + " 正在处理中，请稍后再试";
    const std::string failure =
        "invalid request: 抖音执行器失败：invalid request: 需要先登录抖音创作者中心";
    std::map<std::string, int> answers;
    // A success would be tallied as published; none is expected, only seven busy refusals and one
    // failure.
    for (const auto& outcome : outcomes)
        ++answers[outcome ? "published" : outcome.error().display()];
    EXPECT_EQ(answers, (std::map<std::string, int>{{busy, 7}, {failure, 1}}));
    // The single failure came before the submit, so the execution still waits for approval.
    EXPECT_EQ(execution(id).status, "pending_approval");
    EXPECT_EQ(flow().execution_locks().size(), 0u);

    // Once it is over, the owner may try again: the failure came before the submit.
    douyin_.answer(PublisherOutput{"verified", "7301"});
    // The retry runs the flow a second time and succeeds.
    EXPECT_TRUE(approve(id));
    EXPECT_EQ(douyin_.calls(), 2);
}

TEST_F(ApprovalTest,
       AFailureAfterThePlatformTookTheWorkLeavesItToBeReadBackAndIsNeverSubmittedAgain) {
    const struct {
        std::string name;
        FakePlatform::Answer answer;
        std::string trigger;  // on harness.db, dropped after the approval
        std::string failure;
    } cases[] = {
        {"the flow fails after its submit",
         std::unexpected(
             HarnessError{HarnessError::Kind::InvalidRequest, "读取作品列表失败: 超时", true}),
         "", "invalid request: 抖音执行器失败：invalid request: 读取作品列表失败: 超时"},
        {"the ledger refuses the tool's event", PublisherOutput{"verified", "7301"},
         "CREATE TRIGGER refuse BEFORE INSERT ON events WHEN NEW.kind = 'tool.executed' "
         "BEGIN SELECT RAISE(ABORT, 'events refused'); END",
         "storage failure: error returned from database: (code: 1811) events refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto requested = this->requested("dy-1", "手冲新品 " + c.name);
        const std::string& id = requested.execution_id;
        // Counted first so each case can be shown to add exactly one submit.
        const int submits = douyin_.submits();
        douyin_.answer(c.answer);
        if (!c.trigger.empty()) exec(harness_db(), c.trigger);

        const auto failed = approve(id);

        // Dropped right after the approval, so later steps and cases write events normally.
        if (!c.trigger.empty()) exec(harness_db(), "DROP TRIGGER refuse");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().display(), c.failure);
        const auto stored = execution(id);
        // Either failure leaves the execution submitted_unverified with the submitted step and the
        // error kept, and no receipt.
        EXPECT_EQ(stored.status, "submitted_unverified");
        EXPECT_EQ(stored.steps, (std::vector<std::string>{"requested", "approved", "submitted"}));
        EXPECT_EQ(stored.error, c.failure);
        EXPECT_EQ(receipts(id), Rows{});

        EXPECT_EQ(approve(id).error().display(), refusal(id, "submitted_unverified"));
        // A new request for the same version carries the approved approval again;
        // approving it must not publish a second time.
        douyin_.answer(PublisherOutput{"verified", "7301"});
        const auto again = request(stored.content_id);
        EXPECT_NE(again.execution_id, id);
        EXPECT_EQ(again.approval_id, requested.approval_id);
        EXPECT_EQ(approve(again.execution_id).error().display(),
                  "conflict: approval " + requested.approval_id + " is already approved");
        // Only the first approval of this version submitted.
        EXPECT_EQ(douyin_.submits(), submits + 1);
    }
}

TEST_F(ApprovalTest, ATakeoverDuringThePublicationStands) {
    const std::string before_submit =
        "invalid request: 抖音执行器失败：invalid request: 需要先登录抖音创作者中心";
    const struct {
        std::string name;
        FakePlatform::Answer answer;
        bool before_mark;  // the take-over lands before the flow's mark
        std::string text;  // the approval's answer, "" for a publication
        int submits;
        std::size_t receipts;
    } cases[] = {
        {"failing before the submit",
         std::unexpected(HarnessError::invalid_request("需要先登录抖音创作者中心")), false,
         before_submit, 0, 0},
        {"failing after the submit",
         std::unexpected(
             HarnessError{HarnessError::Kind::InvalidRequest, "读取作品列表失败: 超时", true}),
         false, "invalid request: 抖音执行器失败：invalid request: 读取作品列表失败: 超时", 1, 0},
        // The flow reaches its submit after the take-over: it must not submit.
        {"taken over before the submit", PublisherOutput{"verified", "7301"}, true,
         "invalid request: 抖音执行器失败：invalid request: 发布前登记失败，未点击发布: 执行 {id} "
         "已由 店主 接管，不能提交",
         0, 0},
        // Published all the same: the receipt says so, the take-over stays.
        {"published after the take-over", PublisherOutput{"verified", "7301"}, false, "", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh flow per case over the fixture's data directory, with one fake serving both
        // platform entries, so calls and submits count from zero.
        FakePlatform platform;
        auto opened =
            open_publish_flow(data_dir(), PlatformEntries{platform.entry(), platform.entry()});
        ASSERT_TRUE(opened) << opened.error();
        const PublishFlow& flow = **opened;
        const auto requested = this->requested("dy-1", "手冲新品 " + c.name);
        const std::string& id = requested.execution_id;
        platform.answer(c.answer);
        // hold(true) stops the fake before the flow's mark; hold(false) stops it after a
        // submitting flow made it.
        platform.hold(c.before_mark);
        std::expected<ApproveOutcome, PublishError> outcome;
        std::thread approval([&] { outcome = approve_publish_execution(flow, id); });
        // Held where the case says: before the mark, or once a submitting flow made it.
        const bool marks = !c.before_mark && (c.answer || c.answer.error().after_submit);
        EXPECT_TRUE(eventually(
            [&] { return platform.in_flight() == 1 && platform.submits() == (marks ? 1 : 0); }));

        // The take-over lands while the fake is held.
        ASSERT_TRUE(takeover_execution(flow, id, "店主"));
        platform.release();
        approval.join();

        std::string text = c.text;
        // Only the taken-over-before-the-submit text holds {id}, filled with this case's execution
        // id.
        if (const auto at = text.find("{id}"); at != std::string::npos) text.replace(at, 4, id);
        // An empty string stands for a successful outcome.
        EXPECT_EQ(outcome ? "" : outcome.error().display(), text);
        const auto stored = execution(id);
        // Every case ends taken over by 店主 with no error, even when the publication went through
        // and left one receipt.
        EXPECT_EQ(stored.status, "takeover");
        EXPECT_EQ(stored.takeover_by, std::optional<std::string>("店主"));
        EXPECT_EQ(stored.error, std::nullopt);
        EXPECT_EQ(receipts(id).size(), c.receipts);
        // The re-approval is refused by the takeover status and makes no further call.
        EXPECT_EQ(approve_publish_execution(flow, id).error().display(), refusal(id, "takeover"));
        EXPECT_EQ(platform.calls(), 1);
        EXPECT_EQ(platform.submits(), c.submits);
    }
}

// An approval waiting for the account is told of the work the one before it claimed:
// the first writes its outcome, receipt and claim before it lets the account go, even
// while the database keeps it waiting. Should its flow take the work all the same, the
// database refuses a second claim on it.
TEST_F(ApprovalTest, AnApprovalQueuedOnTheAccountIsToldOfTheWorkJustClaimed) {
    const auto first = requested("dy-1", "本周新品");
    // Same account and same title, so both could see the same card.
    const auto second = requested("dy-1", "本周新品");
    douyin_.answer(PublisherOutput{"verified", "7301"});
    douyin_.hold();
    std::expected<ApproveOutcome, PublishError> first_outcome, second_outcome;
    std::thread a([&] { first_outcome = approve(first.execution_id); });
    // The first has submitted and is held before its answer.
    EXPECT_TRUE(eventually([&] { return douyin_.submits() == 1; }));
    std::thread b([&] { second_outcome = approve(second.execution_id); });
    // Two users of dy-1 means the second approval has reached the account lock while the first
    // still holds it.
    EXPECT_TRUE(eventually([&] { return flow().account_locks().users("dy-1") == 2; }));
    {
        // Holds the app database's write lock for this scope, so the first approval's outcome
        // cannot be written once released.
        WriteLockHolder holder(app_db());
        douyin_.release();
        // The first publication is over and its outcome waits for the database; the
        // second waits for the account.
        EXPECT_TRUE(eventually(
            [&] { return douyin_.in_flight() == 0 && flow().account_locks().users("dy-1") == 2; },
            std::chrono::seconds(3)));
        EXPECT_EQ(douyin_.calls(), 1);
    }
    a.join();
    b.join();

    // The second call is told of 7301, which the first claimed before letting the account go.
    EXPECT_EQ(douyin_.claimed(), (std::vector<std::set<std::string>>{{}, {"7301"}}));
    ASSERT_TRUE(first_outcome) << first_outcome.error().display();
    EXPECT_EQ(*first_outcome, (ApproveOutcome{first.execution_id, "verified", "7301"}));
    ASSERT_TRUE(second_outcome) << second_outcome.error().display();
    // The fake still answers 7301, yet the second outcome has no work id; its receipt says 7301
    // belongs to the first execution, and it stays submitted_unverified.
    EXPECT_EQ(*second_outcome, (ApproveOutcome{second.execution_id, "verified", std::nullopt}));
    EXPECT_EQ(receipts(first.execution_id),
              Rows{"7301||verified|平台回读回执：workId=7301，state=verified"});
    EXPECT_EQ(receipts(second.execution_id),
              Rows{"NULL||verified|执行器回执 state=verified：作品 7301 已属于执行 " +
                   first.execution_id + "，保持待核验"});
    EXPECT_EQ(execution(second.execution_id).status, "submitted_unverified");
    // The claim table keeps one row for 7301, the first's.
    EXPECT_EQ(app("SELECT execution_id FROM work_claims WHERE work_id = '7301'"),
              Rows{first.execution_id});
}

TEST_F(ApprovalTest, PublicationsOfOneAccountTakeTurnsWhileOtherAccountsRunAlongside) {
    const auto first = requested("dy-1", "第一条");
    const auto second = requested("dy-1", "第二条");
    const auto other = requested("dy-2", "分店");
    // Held so each approval that can reach the platform stays there.
    douyin_.hold();
    std::thread a([&] { EXPECT_TRUE(approve(first.execution_id)); });
    std::thread b([&] { EXPECT_TRUE(approve(second.execution_id)); });
    std::thread c([&] { EXPECT_TRUE(approve(other.execution_id)); });
    // Two calls in flight with two dy-1 users: one dy-1 approval and the dy-2 one are at the
    // platform while the other dy-1 approval waits on the account.
    ASSERT_TRUE(eventually(
        [&] { return douyin_.in_flight() == 2 && flow().account_locks().users("dy-1") == 2; }));
    douyin_.release();
    a.join();
    b.join();
    c.join();

    EXPECT_EQ(douyin_.calls(), 3);
    EXPECT_EQ(douyin_.max_in_flight(), 2);  // dy-1 once, dy-2 beside it
    // Once all approvals return, no account lock entry remains.
    EXPECT_EQ(flow().account_locks().size(), 0u);
}

}  // namespace
}  // namespace veltrim::host::testing
