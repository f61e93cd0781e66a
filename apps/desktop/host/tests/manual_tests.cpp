/*
 * Tests the owner's manual commands on a publication. A denial fails the execution with the
 * owner's reason, marks the ledger approval denied and issues no receipt. A denial that cannot
 * decide the approval changes nothing. A takeover marks an execution in any state as taken over
 * and leaves receipts and approval as they were. Each failing call is bracketed by written()
 * snapshots, so the tests show the call wrote nothing.
 */
#include "publish_fixture.hpp"
#include "veltrim/media-store/json.hpp"

namespace veltrim::host::testing {
namespace {

class ManualTest : public PublishTest {
  protected:
    // Rows come back as "status|decided_by|reason".
    Rows approval(const std::string& approval_id) {
        return ledger("SELECT status, decided_by, reason FROM approvals WHERE approval_id = '" +
                      approval_id + "'");
    }
};

TEST_F(ManualTest, ADenialFailsTheExecutionWithTheOwnersReason) {
    // The empty reason is the edge case, and appending the reason to the title gives each round a
    // title of its own.
    for (const std::string reason : {"店主拒绝", ""}) {
        const auto requested = this->requested("dy-1", "手冲新品 " + reason);

        const auto denied = deny_publish(flow(), requested.execution_id, reason);

        ASSERT_TRUE(denied) << denied.error().display();
        const auto stored = execution(requested.execution_id);
        EXPECT_EQ(stored.status, "failed");
        EXPECT_EQ(stored.steps, (std::vector<std::string>{"requested", "denied"}));
        EXPECT_EQ(stored.error, reason);  // an empty reason is stored empty, not absent
        EXPECT_EQ(approval(requested.approval_id), Rows{"denied|店主|" + reason});
        // The run's first intent is named int_<run_id>_1, and after a denial the test expects it
        // still at "recorded".
        EXPECT_EQ(ledger("SELECT status FROM tool_intents WHERE intent_id = 'int_" +
                         requested.run_id + "_1'"),
                  Rows{"recorded"});
        EXPECT_EQ(app("SELECT COUNT(*) FROM receipts"), Rows{"0"});
    }
}

TEST_F(ManualTest, ADenialThatCannotDecideTheApprovalWritesNothing) {
    const auto published = requested("dy-1", "已发布");
    // Approving first leaves this approval already decided, which gives the conflict case below.
    ASSERT_TRUE(approve_publish_execution(flow(), published.execution_id));
    const auto without_approval = requested("dy-1", "缺审批");
    // Clearing approval_id leaves an execution with no approval for the denial to decide.
    exec(app_db(), "UPDATE executions SET approval_id = NULL WHERE id = '" +
                       without_approval.execution_id + "'");
    const struct {
        std::string execution_id;
        std::string text;
    } cases[] = {
        {published.execution_id,
         "conflict: approval " + published.approval_id + " is already approved"},
        {without_approval.execution_id,
         "业务存储失败：执行 " + without_approval.execution_id + " 缺少审批标识"},
        {"exec-missing", "业务存储失败：业务对象不存在：exec-missing"},
    };
    for (const auto& c : cases) {
        // The snapshot is taken before each failing denial, so an equal snapshot afterwards proves
        // the denial wrote nothing.
        const Rows before = written();
        const auto denied = deny_publish(flow(), c.execution_id, "店主拒绝");
        ASSERT_FALSE(denied);
        EXPECT_EQ(denied.error().display(), c.text);
        EXPECT_EQ(written(), before);
    }
}

TEST_F(ManualTest, ATakeoverMarksAnyExecutionAndAnswersItAsStored) {
    const auto pending = requested("dy-1", "待审批");
    const auto verified = requested("dy-1", "已发布");
    ASSERT_TRUE(approve_publish_execution(flow(), verified.execution_id));
    const auto failed = requested("dy-1", "已拒绝");
    ASSERT_TRUE(deny_publish(flow(), failed.execution_id, "不发了"));

    // The three executions are pending, approved and denied, so a takeover is tried from each
    // state.
    for (const auto* id : {&pending.execution_id, &verified.execution_id, &failed.execution_id}) {
        const auto before = execution(*id);
        const Rows receipts_before = app("SELECT * FROM receipts ORDER BY id");
        const std::string approval_before = approval_status(before.approval_id.value());

        const auto answer = takeover_execution(flow(), *id, "店主");

        ASSERT_TRUE(answer) << answer.error().display();
        const auto after = execution(*id);
        EXPECT_EQ(*answer, media_store::execution_to_response(after));
        // Only status, takeover_by and updated_at may differ from the execution as it stood before
        // the takeover.
        auto expected = before;
        expected.status = "takeover";
        expected.takeover_by = "店主";
        expected.updated_at = after.updated_at;
        EXPECT_EQ(after, expected);
        EXPECT_EQ(app("SELECT * FROM receipts ORDER BY id"), receipts_before);
        EXPECT_EQ(approval_status(before.approval_id.value()), approval_before);
    }

    // A second takeover replaces who took the execution over.
    ASSERT_TRUE(takeover_execution(flow(), pending.execution_id, "运营小王"));
    EXPECT_EQ(execution(pending.execution_id).takeover_by, "运营小王");

    // Taken over but still pending in the ledger: it can be denied and keeps who took it.
    ASSERT_TRUE(deny_publish(flow(), pending.execution_id, "店主拒绝"));
    const auto denied = execution(pending.execution_id);
    EXPECT_EQ(denied.status, "failed");
    EXPECT_EQ(denied.takeover_by, "运营小王");
}

TEST_F(ManualTest, TakingOverAnUnknownExecutionAnswersTheStoreTextAndWritesNothing) {
    // A request first leaves the store holding something, so the comparison of snapshots below is
    // not between two empty ones.
    requested();
    const Rows before = written();
    const auto answer = takeover_execution(flow(), "exec-missing", "店主");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().display(), "业务存储失败：业务对象不存在：exec-missing");
    EXPECT_EQ(written(), before);
}

}  // namespace
}  // namespace veltrim::host::testing
