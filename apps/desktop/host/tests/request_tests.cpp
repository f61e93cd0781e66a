/*
 * Tests request_publish_execution, which turns the current version of a saved content into a
 * pending publish. In the ledger database it creates a run, a recorded tool intent and a pending
 * approval; in the app database it creates an execution. The version is identified by a digest of
 * account, title, body and asset ids. Requesting the same version again returns the earlier
 * outcome and writes nothing, and a changed version gets its own records. PublishTest supplies
 * save, request, the ledger and app queries, and written(), whose snapshot lets a test prove that
 * a refusal left both databases as they were. Asset files, leftover rows and concurrent callers
 * are tested too.
 */
#include <thread>

#include "publish_fixture.hpp"
#include "veltrim/host/commands/page_forms.hpp"
#include "veltrim/media-domain/content_rules.hpp"
#include "veltrim/media-store/json.hpp"

namespace veltrim::host::testing {
namespace {

namespace fs = std::filesystem;

class RequestTest : public PublishTest {};

TEST_F(RequestTest, RecordsRunIntentApprovalAndExecutionOnceForAVersion) {
    const auto content = save("dy-1", "手冲新品", {"a1.png", "/srv/shoot/b.png", "shoot/c.png"});
    const std::vector<std::string> ids{"a1.png", "/srv/shoot/b.png", "shoot/c.png"};
    // The digest covers account, title, the body the saved content carries, and the asset ids in
    // their saved order.
    const std::string digest =
        media_domain::content_version_digest("dy-1", "手冲新品", "到店第二杯半价", ids);

    const auto outcome = request(content.id);

    ASSERT_FALSE(outcome.execution_id.empty());
    EXPECT_EQ(outcome.version_digest, digest);
    EXPECT_EQ(outcome.summary, "dy-1 · 手冲新品");
    const std::string& run = outcome.run_id;
    EXPECT_TRUE(run.starts_with("run_"));
    // The run's idempotency key is "publish-<content id>-<digest>", which ties one run to one
    // content version. Its input holds only the content id.
    EXPECT_EQ(
        ledger("SELECT run_id, idempotency_key, agent_id, status, input, tool_policy FROM runs"),
        (Rows{run + "|publish-" + content.id + "-" + digest +
              "|veltrim-media|pending|{\"contentId\":\"" + content.id + "\"}|NULL"}));
    EXPECT_EQ(ledger("SELECT kind, payload FROM events ORDER BY seq"),
              (Rows{"run.created|{\"agent_id\":\"veltrim-media\"}",
                    "tool.intent.recorded|{\"approval_id\":\"" + outcome.approval_id +
                        "\",\"tool\":\"media.content.publish\",\"workflow_id\":null}"}));
    // A bare asset id is resolved under <data>/assets, so "a1.png" becomes <data>/assets/a1.png.
    // The absolute path and "shoot/c.png" pass unchanged. The intent id is "int_<run>_1".
    const std::string assets = (data_dir() / "assets").string();
    EXPECT_EQ(ledger("SELECT intent_id, run_id, tool_name, args, status FROM tool_intents"),
              (Rows{"int_" + run + "_1|" + run +
                    "|media.content.publish|{\"accountId\":\"dy-1\",\"assetPaths\":[\"" + assets +
                    "/a1.png\",\"/srv/shoot/b.png\",\"shoot/c.png\"],\"body\":\"到店第二杯半价\","
                    "\"contentId\":\"" +
                    content.id + "\",\"title\":\"手冲新品\",\"versionDigest\":\"" + digest +
                    "\"}|recorded"}));
    EXPECT_EQ(ledger("SELECT approval_id, intent_id, status, decided_by FROM approvals"),
              (Rows{outcome.approval_id + "|int_" + run + "_1|pending|NULL"}));
    const auto stored = execution(outcome.execution_id);
    EXPECT_TRUE(stored.id.starts_with("exec-"));
    // created_at and updated_at are taken from the stored row itself, since their values cannot be
    // known in advance.
    EXPECT_EQ(stored, (media_store::Execution{outcome.execution_id,
                                              content.id,
                                              "dy-1",
                                              "publish",
                                              digest,
                                              run,
                                              "int_" + run + "_1",
                                              outcome.approval_id,
                                              "pending_approval",
                                              {"requested"},
                                              std::nullopt,
                                              std::nullopt,
                                              stored.created_at,
                                              stored.updated_at}));
    // The page receives camelCase keys in this order.
    EXPECT_EQ(media_store::json_text(serialize_request_outcome(outcome)),
              "{\"executionId\":\"" + outcome.execution_id + "\",\"runId\":\"" + run +
                  "\",\"approvalId\":\"" + outcome.approval_id + "\",\"versionDigest\":\"" +
                  digest + "\",\"summary\":\"dy-1 · 手冲新品\"}");

    // The same version again, also with only the script changed: the same answer, nothing written.
    const Rows before = written();
    EXPECT_EQ(request(content.id), outcome);
    // Only the script changes here, so the digest, and with it the version, stays the same.
    save("dy-1", "手冲新品", ids, content.id, "换一版脚本");
    EXPECT_EQ(request(content.id), outcome);
    EXPECT_EQ(written(), before);
}

TEST_F(RequestTest, AChangedVersionGetsItsOwnRunIntentApprovalAndExecution) {
    const auto content = save("dy-1", "手冲新品");
    const auto first = request(content.id);
    // A new title and asset list give a new digest.
    save("dy-1", "手冲新品（第二版）", {"a1.png", "a2.png"}, content.id);

    const auto second = request(content.id);

    EXPECT_NE(second.execution_id, first.execution_id);
    EXPECT_NE(second.run_id, first.run_id);
    EXPECT_NE(second.approval_id, first.approval_id);
    EXPECT_NE(second.version_digest, first.version_digest);
    EXPECT_EQ(second.summary, "dy-1 · 手冲新品（第二版）");
    EXPECT_EQ(ledger("SELECT COUNT(*) FROM runs"), Rows{"2"});
    // The first version's approval and execution stay pending; the new request leaves them as they
    // were.
    EXPECT_EQ(approval_status(first.approval_id), "pending");
    EXPECT_EQ(approval_status(second.approval_id), "pending");
    EXPECT_EQ(execution(first.execution_id).status, "pending_approval");
}

TEST_F(RequestTest, AnswersTheStoreTextForAnUnknownContentAndWritesNothing) {
    const Rows before = written();
    const auto outcome = request_publish_execution(flow(), "content-missing");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), "业务存储失败：业务对象不存在：content-missing");
    EXPECT_EQ(written(), before);
}

TEST_F(RequestTest, RefusesAVersionNamingAnAssetWithoutAFileBeforeAnyApproval) {
    const fs::path assets = data_dir() / "assets";
    const struct {
        std::string name;
        std::vector<std::string> asset_ids;
        std::string without_file;
        bool requested_before;
        bool folder_in_its_place;
    } cases[] = {
        // The page's sample library offers its assets in desktop mode too; nothing imported them.
        {"a sample of the library", {"a1.png", "latte"}, "latte", false, false},
        {"a folder where the file should be", {"clip-1.mp4"}, "clip-1.mp4", false, true},
        {"an import removed while its request waits", {"a1.png", "a2.png"}, "a2.png", true, false},
    };
    for (const auto& c : cases) {
        const auto content = save("dy-1", c.name, c.asset_ids);
        // In the third case an earlier request exists, and the request is still refused, so the
        // file check comes before the earlier outcome is reused.
        if (c.requested_before) request(content.id);
        // fs::remove returns false rather than throwing when the file never existed, as for the
        // sample asset.
        fs::remove(assets / c.without_file);
        if (c.folder_in_its_place) fs::create_directory(assets / c.without_file);
        const Rows before = written();

        const auto refused = request_publish_execution(flow(), content.id);

        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error().display(),
                  "业务存储失败：素材 " + c.without_file + " 在数据目录中没有文件，请先上传再发布")
            << c.name;
        EXPECT_EQ(written(), before) << c.name;
    }
    // No refusal reached the platform's publisher.
    EXPECT_EQ(douyin_.calls(), 0);
}

TEST_F(RequestTest, RefusesAMatchingExecutionWithoutRunIdBeforeOneWithoutApprovalId) {
    const auto outcome = requested();
    const std::string where = " WHERE id = '" + outcome.execution_id + "'";
    const std::string content_id = execution(outcome.execution_id).content_id;

    // With both ids cleared, the run id is the one reported, so it is checked first.
    exec(app_db(), "UPDATE executions SET run_id = NULL, approval_id = NULL" + where);
    EXPECT_EQ(request_publish_execution(flow(), content_id).error().display(),
              "业务存储失败：执行 " + outcome.execution_id + " 缺少 run 标识");
    exec(app_db(), "UPDATE executions SET run_id = 'run_x'" + where);
    EXPECT_EQ(request_publish_execution(flow(), content_id).error().display(),
              "业务存储失败：执行 " + outcome.execution_id + " 缺少审批标识");
}

TEST_F(RequestTest, AnEmptyTitleLeavesTheSummaryEndingAfterTheDot) {
    // The summary is "<account> · <title>", so an empty title leaves only the account and the dot.
    EXPECT_EQ(requested("xhs-main", "").summary, "xhs-main · ");
}

TEST_F(RequestTest, AfterADenialOrATakeoverTheSameVersionIsRequestedAgain) {
    const auto content = save("dy-1", "手冲新品");
    const auto denied = request(content.id);
    ASSERT_TRUE(deny_publish(flow(), denied.execution_id, "店主拒绝"));

    // After a denial the same version gets a new execution and a new approval under the same run,
    // and the tool intent is reused: still one row.
    const auto after_denial = request(content.id);
    EXPECT_NE(after_denial.execution_id, denied.execution_id);
    EXPECT_EQ(after_denial.run_id, denied.run_id);
    EXPECT_NE(after_denial.approval_id, denied.approval_id);
    EXPECT_EQ(approval_status(after_denial.approval_id), "pending");
    EXPECT_EQ(ledger("SELECT COUNT(*) FROM tool_intents"), Rows{"1"});

    ASSERT_TRUE(takeover_execution(flow(), after_denial.execution_id, "店主"));
    const auto after_takeover = request(content.id);
    EXPECT_NE(after_takeover.execution_id, after_denial.execution_id);
    // After a takeover the new execution reuses the approval made after the denial.
    EXPECT_EQ(after_takeover.approval_id, after_denial.approval_id);
}

TEST_F(RequestTest, OverlappingRequestsOfOneContentShareOneExecution) {
    const auto content = save("dy-1", "手冲新品");
    std::vector<std::expected<PublishRequestOutcome, PublishError>> outcomes(8);
    std::vector<std::thread> threads;
    // Eight threads request the same content at once; each writes into its own element, so no two
    // threads share a slot.
    for (auto& outcome : outcomes) {
        threads.emplace_back([&] { outcome = request_publish_execution(flow(), content.id); });
    }
    for (auto& thread : threads) thread.join();

    for (const auto& outcome : outcomes) {
        ASSERT_TRUE(outcome) << outcome.error().display();
        EXPECT_EQ(*outcome, *outcomes.front());
    }
    // Only one execution and one approval are written. The emptied content-lock table shows each
    // lock was released once its users left.
    EXPECT_EQ(app("SELECT COUNT(*) FROM executions"), Rows{"1"});
    EXPECT_EQ(ledger("SELECT status FROM approvals"), Rows{"pending"});
    EXPECT_EQ(flow().content_locks().size(), 0u);
}

}  // namespace
}  // namespace veltrim::host::testing
