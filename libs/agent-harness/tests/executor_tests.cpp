/*
 * Exercises ToolExecutor against a real ledger set up by LedgerTest. Tools are registered into a
 * ToolList, and record_intent freezes a side-effecting call as a tool intent with a pending
 * approval. execute_approved runs the tool only once that approval has been decided as approved.
 * The fixture registers a counting publish tool and a read-only tool. Tests read back
 * tool_intents, approvals and events rows as text to check exactly what each call stored. Cases
 * cover idempotent re-recording, refusals that must leave rows untouched, policy and run-status
 * checks, concurrent recording, workflow id lookup and failures after the tool has answered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "ledger_fixture.hpp"
#include "veltrim/agent-harness/executor.hpp"
#include "veltrim/agent-harness/ids.hpp"
#include "veltrim/agent-harness/json_text.hpp"

using namespace veltrim::agent_harness;
using namespace veltrim::agent_harness::testing;
using nlohmann::json;

namespace {

// The side-effecting tool name used throughout; record_intent accepts it, while the read-only tool
// beside it is refused.
constexpr const char* publish = "media.content.publish";

// Counts its calls; answers a fixed output, or a fixed failure when one is set.
class CountingTool : public Tool {
  public:
    CountingTool(std::string name, bool side_effects)
        : name_(std::move(name)), side_effects_(side_effects) {}

    std::string_view name() const override { return name_; }
    bool has_side_effects() const override { return side_effects_; }
    // Keeps the arguments and the address of the context, so tests can check that execute_approved
    // passed the frozen arguments and the caller's own context object. The call is counted before
    // a set failure is returned.
    std::expected<json, HarnessError> execute(const json& args,
                                              ToolCallContext& context) const override {
        ++calls;
        last_args = args;
        last_context = &context;
        if (failure) return std::unexpected(*failure);
        return output;
    }

    // Returned on success; ExecuteApproved compares it with the executor's answer and with the
    // output inside the tool.executed payload.
    json output = {{"accountId", "dy-main"},
                   {"status", "verified"},
                   {"versionDigest", "0123456789abcdef"},
                   {"workId", "7300000000000000001"}};
    std::optional<HarnessError> failure;
    // Atomic and mutable because execute is const and the concurrency test can reach it from
    // several threads; cases reset it to zero.
    mutable std::atomic<int> calls{0};
    mutable json last_args;
    // Only an address; it stays valid while the fixture's context_ lives.
    mutable ToolCallContext* last_context = nullptr;

  private:
    std::string name_;
    bool side_effects_;
};

// The arguments every record() call freezes; stored args and digests are compared against this
// value in key-sorted form.
const json publish_args = {
    {"accountId", "dy-main"},   {"versionDigest", "0123456789abcdef"},
    {"contentId", "content-1"}, {"title", "春季新品"},
    {"body", "到店有礼"},       {"assetPaths", {"/data/assets/a.png", "/data/assets/b.mp4"}}};

}  // namespace

// Builds the executor on the inherited store_, so the executor and the raw SQL helpers read and
// write the same database.
class ExecutorTest : public LedgerTest {
  protected:
    // tool_ is declared before executor_, so it is already constructed when tools() registers it
    // here; swapping those members would read tool_ before its construction.
    ExecutorTest() : executor_(tools(), store_) {}

    ToolList tools() {
        ToolList list;
        // EXPECT rather than ASSERT because gtest ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(register_tool(list, tool_).has_value());
        EXPECT_TRUE(register_tool(list, std::make_shared<CountingTool>("media.content.read", false))
                        .has_value());
        return list;
    }

    // A run (optionally with a policy) and its publish intent with a pending approval.
    struct Recorded {
        std::string run_id, intent_id, approval_id;
    };
    // Records the publish intent as step 1 of a new run, so its id is int_<run_id>_1. A failed
    // recording leaves approval_id empty instead of aborting the test.
    Recorded record(const std::optional<ToolPolicy>& policy = std::nullopt) {
        NewRun request = new_run_request("publish-content-1", "veltrim-media", json::object());
        request.tool_policy = policy;
        auto run = store_.create_run(request);
        EXPECT_TRUE(run.has_value());
        Recorded out{run->run_id, intent_id_for(run->run_id, 1), ""};
        auto approval =
            executor_.record_intent(out.run_id, out.intent_id, publish, publish_args, std::nullopt);
        EXPECT_TRUE(approval.has_value()) << approval.error().display();
        out.approval_id = approval.value_or("");
        return out;
    }

    // The payloads of the events of one kind, oldest first.
    std::vector<std::string> payloads(const std::string& kind) {
        std::vector<std::string> out;
        for (const auto& row :
             rows("SELECT payload FROM events WHERE kind = '" + kind + "' ORDER BY seq")) {
            out.push_back(row[0]);
        }
        return out;
    }

    std::shared_ptr<CountingTool> tool_ = std::make_shared<CountingTool>(publish, true);
    ToolExecutor executor_;
    // What the caller hands every call beside its arguments.
    ToolCallContext context_;
};

// register_tool refuses a second tool of the same name and leaves the list at one entry.
TEST_F(ExecutorTest, RegisteringASecondToolOfTheSameNameFails) {
    ToolList list;
    ASSERT_TRUE(register_tool(list, std::make_shared<CountingTool>(publish, true)).has_value());
    auto again = register_tool(list, std::make_shared<CountingTool>(publish, true));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().display(), "invalid request: duplicate tool media.content.publish");
    EXPECT_EQ(list.size(), 1u);
    // find_tool matches names case-sensitively, so a name differing only in case finds nothing.
    EXPECT_EQ(find_tool(list, publish), list.front());
    EXPECT_EQ(find_tool(list, "Media.content.publish"), nullptr);
}

// Re-recording with equal arguments in another member order returns the same approval, because
// args and digest come from a canonical key-sorted form.
TEST_F(ExecutorTest, RecordingTheSameCallAgainReusesItsApproval) {
    const Recorded first = record();
    // Same arguments built in another member order.
    const json reordered = json::parse(
        R"({"title":"春季新品","assetPaths":["/data/assets/a.png","/data/assets/b.mp4"],"body":"到店有礼",)"
        R"("contentId":"content-1","versionDigest":"0123456789abcdef","accountId":"dy-main"})");
    auto second =
        executor_.record_intent(first.run_id, first.intent_id, publish, reordered, std::nullopt);
    ASSERT_TRUE(second.has_value()) << second.error().display();
    EXPECT_EQ(*second, first.approval_id);
    EXPECT_TRUE(first.approval_id.starts_with("apr_"));

    // Only one intent row exists; args are stored key-sorted, side_effect reads 1 for the publish
    // tool, and the status stays recorded.
    EXPECT_EQ(
        rows("SELECT intent_id, run_id, tool_name, args, digest, side_effect, status FROM "
             "tool_intents"),
        (Rows{
            {first.intent_id, first.run_id, publish,
             R"({"accountId":"dy-main","assetPaths":["/data/assets/a.png","/data/assets/b.mp4"],)"
             R"("body":"到店有礼","contentId":"content-1","title":"春季新品","versionDigest":"0123456789abcdef"})",
             json_digest(publish_args), "1", "recorded"}}));
    // The pending approval carries the intent's digest and digest version 1, with no decision
    // fields set.
    EXPECT_EQ(rows("SELECT approval_id, intent_id, status, digest, digest_version, decided_by, "
                   "reason, decided_at "
                   "FROM approvals"),
              (Rows{{first.approval_id, first.intent_id, "pending", json_digest(publish_args), "1",
                     "NULL", "NULL", "NULL"}}));
    const std::string payload = R"({"approval_id":")" + first.approval_id +
                                R"(","tool":"media.content.publish","workflow_id":null})";
    // Each recording appends its own tool.intent.recorded event, so the reused approval yields two
    // identical payloads.
    EXPECT_EQ(payloads("tool.intent.recorded"), (std::vector<std::string>{payload, payload}));
}

// Every refusal must leave tool_intents and approvals exactly as they were and add no event, so
// snapshots are taken after the first recording.
TEST_F(ExecutorTest, RecordIntentRefusals) {
    const Recorded recorded = record();
    json changed = publish_args;
    changed["title"] = "春季新品（改）";
    const Rows intents_before = rows("SELECT * FROM tool_intents");
    const Rows approvals_before = rows("SELECT * FROM approvals");

    struct Case {
        const char* name;
        std::string tool;
        json args;
        std::string error;
    };
    // Changed arguments on a frozen intent conflict, an unregistered name is denied, and a tool
    // without side effects is refused because it needs no approval.
    const std::vector<Case> cases = {
        {"changed arguments", publish, changed,
         "conflict: intent " + recorded.intent_id + " is already frozen with different call data"},
        {"unknown tool", "media.content.delete", publish_args,
         "tool denied: unknown tool media.content.delete"},
        {"read-only tool", "media.content.read", publish_args,
         "invalid request: tool media.content.read is read-only; call it directly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = executor_.record_intent(recorded.run_id, recorded.intent_id, c.tool, c.args,
                                               std::nullopt);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().display(), c.error);
    }
    EXPECT_EQ(rows("SELECT * FROM tool_intents"), intents_before);
    EXPECT_EQ(rows("SELECT * FROM approvals"), approvals_before);
    EXPECT_EQ(payloads("tool.intent.recorded").size(), 1u);
}

// An empty ToolPolicy admits no tool, so even publish is denied and no intent row is written; a
// policy listing publish among others admits it.
TEST_F(ExecutorTest, FrozenPolicyAndTerminalRuns) {
    NewRun locked = new_run_request("locked", "veltrim-media", json::object());
    locked.tool_policy = ToolPolicy{};
    const std::string locked_id = store_.create_run(locked)->run_id;
    auto denied = executor_.record_intent(locked_id, intent_id_for(locked_id, 1), publish,
                                          publish_args, std::nullopt);
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(
        denied.error().display(),
        "tool denied: tool media.content.publish is outside the frozen policy of run " + locked_id);
    EXPECT_EQ(rows("SELECT count(*) FROM tool_intents"), (Rows{{"0"}}));

    const Recorded allowed = record(ToolPolicy{"other.tool", publish});
    EXPECT_FALSE(allowed.approval_id.empty());

    // Once the run is terminal, even a repeat of the already frozen call is refused, so the
    // terminal check precedes reuse of an existing approval.
    exec("UPDATE runs SET status = 'completed' WHERE run_id = '" + allowed.run_id + "'");
    auto finished = executor_.record_intent(allowed.run_id, allowed.intent_id, publish,
                                            publish_args, std::nullopt);
    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error().display(),
              "conflict: run " + allowed.run_id + " is already terminal");

    // A run id absent from the ledger is reported as not found.
    auto missing = executor_.record_intent("run_missing", "int_run_missing_1", publish,
                                           publish_args, std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().display(), "not found: run run_missing");
}

// A denied approval does not block the intent: recording again issues a second, pending approval
// while the denied row stays.
TEST_F(ExecutorTest, AfterADenialANewPendingApprovalIsIssued) {
    const Recorded recorded = record();
    ASSERT_TRUE(store_.decide_approval(recorded.approval_id, false, "店主", "不发了").has_value());
    auto again = executor_.record_intent(recorded.run_id, recorded.intent_id, publish, publish_args,
                                         std::nullopt);
    ASSERT_TRUE(again.has_value()) << again.error().display();
    EXPECT_NE(*again, recorded.approval_id);
    // ORDER BY status lists denied before pending, which fixes the expected row order.
    EXPECT_EQ(rows("SELECT approval_id, status FROM approvals ORDER BY status"),
              (Rows{{recorded.approval_id, "denied"}, {*again, "pending"}}));

    // An approved approval is answered again, with no new row.
    ASSERT_TRUE(store_.decide_approval(*again, true, "店主", std::nullopt).has_value());
    auto approved = executor_.record_intent(recorded.run_id, recorded.intent_id, publish,
                                            publish_args, std::nullopt);
    ASSERT_TRUE(approved.has_value());
    EXPECT_EQ(*approved, *again);
    EXPECT_EQ(rows("SELECT count(*) FROM approvals"), (Rows{{"2"}}));
}

// A pending approval whose digest no longer matches the intent's is marked superseded, with
// decided_at set, and a new pending approval replaces it.
TEST_F(ExecutorTest, AnOlderPendingApprovalIsSupersededByANewOne) {
    const Recorded recorded = record();
    // A pending approval issued for a digest that no longer matches the intent's.
    exec("UPDATE approvals SET digest = 'ffffffffffffffff'");
    auto fresh = executor_.record_intent(recorded.run_id, recorded.intent_id, publish, publish_args,
                                         std::nullopt);
    ASSERT_TRUE(fresh.has_value()) << fresh.error().display();
    EXPECT_NE(*fresh, recorded.approval_id);
    EXPECT_EQ(
        rows("SELECT approval_id, status, decided_at IS NOT NULL FROM approvals ORDER BY status"),
        (Rows{{*fresh, "pending", "0"}, {recorded.approval_id, "superseded", "1"}}));
}

// Eight threads race to record each of thirty fresh intents. Every thread must get the same
// approval id, and exactly one approval row may exist. So the losing side of each race has to
// adopt the winner's approval instead of superseding it or failing.
TEST_F(ExecutorTest, OverlappingRecordingsOfOneIntentAgreeOnOneApproval) {
    constexpr int kThreads = 8, kRounds = 30;
    std::vector<std::string> runs;
    for (int round = 0; round < kRounds; ++round) {
        auto run = store_.create_run(
            new_run_request("publish-" + std::to_string(round), "veltrim-media", json::object()));
        ASSERT_TRUE(run.has_value());
        runs.push_back(run->run_id);
    }
    // Every round, all threads record the same new intent at the same moment.
    std::vector<std::vector<std::string>> answers(kRounds, std::vector<std::string>(kThreads));
    // The barrier releases all threads together in each round so their calls overlap, then resets
    // for the next round.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                start.arrive_and_wait();
                const std::string& run_id = runs[static_cast<std::size_t>(round)];
                auto approval = executor_.record_intent(run_id, intent_id_for(run_id, 1), publish,
                                                        publish_args, std::nullopt);
                // Errors are stored as text, so a failed call shows up as a mismatch in the
                // per-round comparison below.
                answers[round][t] = approval ? *approval : "error: " + approval.error().display();
            }
        });
    }
    for (auto& thread : threads) thread.join();

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string intent_id = intent_id_for(runs[static_cast<std::size_t>(round)], 1);
        const Rows issued =
            rows("SELECT approval_id, status FROM approvals WHERE intent_id = '" + intent_id + "'");
        ASSERT_EQ(issued.size(), 1u) << "one approval issued, none superseded";
        EXPECT_EQ(issued[0][1], "pending");
        EXPECT_EQ(answers[round], std::vector<std::string>(kThreads, issued[0][0]));
    }
}

// The event's workflow_id comes from the given argument when present. Otherwise it comes from the
// cursor of the checkpoint with the highest step, and only when that cursor parses as a JSON
// object whose workflow_id is a string. Any other shape yields null, with no fallback to older
// checkpoints.
TEST_F(ExecutorTest, WorkflowIdComesFromTheNewestCheckpoint) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> checkpoints;  // step, cursor text
        std::optional<std::string> given;
        std::string expected;  // payload member as JSON text
    };
    const std::vector<Case> cases = {
        {"no checkpoint", {}, std::nullopt, "null"},
        {"newest has a text",
         {{1, R"({"workflow_id":"old"})"}, {2, R"({"workflow_id":"wf-2"})"}},
         std::nullopt,
         R"("wf-2")"},
        {"newest has a number",
         {{1, R"({"workflow_id":"old"})"}, {2, R"({"workflow_id":7})"}},
         std::nullopt,
         "null"},
        {"cursor not an object", {{1, R"(["wf"])"}}, std::nullopt, "null"},
        {"cursor not JSON", {{1, "{workflow_id"}}, std::nullopt, "null"},
        {"given id wins", {{1, R"({"workflow_id":"wf-1"})"}}, "wf-given", R"("wf-given")"},
    };
    // n gives each case its own key, so every case creates a separate run.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string run_id = new_run("key-" + std::to_string(n++));
        for (const auto& [step, cursor] : c.checkpoints) {
            // Checkpoint rows are inserted by column position: run id, step, cursor text, a second
            // JSON column, and a timestamp.
            exec("INSERT INTO checkpoints VALUES ('" + run_id + "', " + std::to_string(step) +
                 ", '" + cursor + "', '{}', '2024-01-01T00:00:00Z')");
        }
        auto approval = executor_.record_intent(run_id, intent_id_for(run_id, 1), publish,
                                                publish_args, c.given);
        ASSERT_TRUE(approval.has_value()) << approval.error().display();
        // Only the newest recorded event is checked, since earlier cases have already appended
        // their own.
        EXPECT_EQ(payloads("tool.intent.recorded").back(),
                  R"({"approval_id":")" + *approval +
                      R"(","tool":"media.content.publish","workflow_id":)" + c.expected + "}");
    }
}

// execute_approved calls the tool only for an approved approval whose frozen arguments still match
// its digest. Success marks the intent executed and emits one tool.executed event, and a repeat is
// a conflict. A tool failure leaves the intent recorded, so a retry calls the tool again.
TEST_F(ExecutorTest, ExecuteApproved) {
    enum class Decision { None, Approve, Deny };
    struct Case {
        const char* name;
        Decision decision;
        bool tamper;  // change the frozen arguments in the file after approval
        bool tool_fails;
        std::vector<std::string>
            answers;  // one per execute_approved call; "ok" = the tool's output
        int calls;
        std::string intent_status;
        std::size_t executed_events;
    };
    // The tool's error text, nested inside the invalid request prefix, as execute_approved returns
    // it.
    const std::string failure = "invalid request: 抖音执行器失败：invalid request: 需要登录";
    const std::vector<Case> cases = {
        {"pending",
         Decision::None,
         false,
         false,
         {"tool denied: approval {apr} is pending, not approved"},
         0,
         "recorded",
         0},
        {"denied",
         Decision::Deny,
         false,
         false,
         {"tool denied: approval {apr} is denied, not approved"},
         0,
         "recorded",
         0},
        {"approved, then again",
         Decision::Approve,
         false,
         false,
         {"ok", "conflict: intent {int} was already executed"},
         1,
         "executed",
         1},
        {"arguments tampered",
         Decision::Approve,
         true,
         false,
         {"approval digest mismatch for intent {int}"},
         0,
         "recorded",
         0},
        {"failing tool, then a retry",
         Decision::Approve,
         false,
         true,
         {failure, failure},
         2,
         "recorded",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing runs lets each case count calls, rows and events from zero.
        exec("DELETE FROM runs");  // cascades to intents, approvals and events
        tool_->calls = 0;
        tool_->failure = c.tool_fails ? std::optional(HarnessError::invalid_request(
                                            "抖音执行器失败：invalid request: 需要登录"))
                                      : std::nullopt;
        const Recorded recorded = record();
        if (c.decision != Decision::None) {
            ASSERT_TRUE(store_.decide_approval(
                recorded.approval_id, c.decision == Decision::Approve, "店主", std::nullopt));
        }
        if (c.tamper) {
            // json_set rewrites the stored title outside the executor, so the stored args no
            // longer match the approved digest and the tool must not run.
            exec("UPDATE tool_intents SET args = json_set(args, '$.title', '别的标题')");
        }

        // The {apr} and {int} placeholders are replaced with this case's approval and intent ids,
        // first occurrence only.
        for (std::string expected : c.answers) {
            for (auto [marker, value] : {std::pair{std::string("{apr}"), recorded.approval_id},
                                         std::pair{std::string("{int}"), recorded.intent_id}}) {
                if (auto at = expected.find(marker); at != std::string::npos)
                    expected.replace(at, marker.size(), value);
            }
            auto answer = executor_.execute_approved(recorded.approval_id, context_);
            if (expected == "ok") {
                ASSERT_TRUE(answer.has_value()) << answer.error().display();
                EXPECT_EQ(*answer, tool_->output);
                // The tool receives the arguments as frozen and the caller's context object
                // itself.
                EXPECT_EQ(tool_->last_args, publish_args);
                EXPECT_EQ(tool_->last_context, &context_);
            } else {
                ASSERT_FALSE(answer.has_value());
                EXPECT_EQ(answer.error().display(), expected);
            }
        }
        // Pending, denied and tampered cases must never reach the tool; the retry case reaches it
        // twice.
        EXPECT_EQ(tool_->calls, c.calls);
        EXPECT_EQ(rows("SELECT status FROM tool_intents"), (Rows{{c.intent_status}}));
        const auto executed = payloads("tool.executed");
        ASSERT_EQ(executed.size(), c.executed_events);
        if (!executed.empty()) {
            EXPECT_EQ(executed.front(),
                      R"({"intent_id":")" + recorded.intent_id +
                          R"(","output":{"accountId":"dy-main","status":"verified",)"
                          R"("versionDigest":"0123456789abcdef","workId":"7300000000000000001"}})");
        }
    }
}

// Unknown approvals are not found, and a terminal run is refused even when its approval is
// approved. An approval status outside the known set surfaces as a storage failure. None of these
// paths reach the tool.
TEST_F(ExecutorTest, ExecuteApprovedRefusesUnknownApprovalsAndClosedRuns) {
    auto unknown = executor_.execute_approved("apr_missing", context_);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().display(), "not found: approval apr_missing");

    const Recorded recorded = record();
    ASSERT_TRUE(store_.decide_approval(recorded.approval_id, true, "店主", std::nullopt));
    exec("UPDATE runs SET status = 'failed'");
    auto closed = executor_.execute_approved(recorded.approval_id, context_);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().display(),
              "conflict: run " + recorded.run_id + " is already terminal");

    exec("UPDATE runs SET status = 'pending'");
    exec("UPDATE approvals SET status = 'granted'");
    auto odd = executor_.execute_approved(recorded.approval_id, context_);
    ASSERT_FALSE(odd.has_value());
    EXPECT_EQ(odd.error().display(), "storage failure: bad approval status granted");
    EXPECT_EQ(tool_->calls, 0);
}

// Triggers make the intent update, or the tool.executed insert, abort after the tool has already
// run. The error comes back as a Storage kind with its third field set, and the tool count shows
// one call.
TEST_F(ExecutorTest, AFailureAfterTheToolAnsweredComesBackAsAfterSubmit) {
    const struct {
        const char* name;
        std::string trigger;
        std::string text;
    } cases[] = {
        {"intent update refused",
         "CREATE TRIGGER refuse BEFORE UPDATE ON tool_intents BEGIN SELECT RAISE(ABORT, 'intents "
         "refused'); END",
         "intents refused"},
        {"event refused",
         "CREATE TRIGGER refuse BEFORE INSERT ON events WHEN NEW.kind = 'tool.executed' "
         "BEGIN SELECT RAISE(ABORT, 'events refused'); END",
         "events refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM runs");
        tool_->calls = 0;
        const Recorded recorded = record();
        ASSERT_TRUE(store_.decide_approval(recorded.approval_id, true, "店主", std::nullopt));
        exec(c.trigger);

        const auto answer = executor_.execute_approved(recorded.approval_id, context_);

        // The next case creates a trigger with the same name, so it is dropped before the
        // assertions.
        exec("DROP TRIGGER refuse");
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(),
                  (HarnessError{HarnessError::Kind::Storage,
                                "error returned from database: (code: 1811) " + c.text, true}));
        // The tool did run, even though the caller received an error.
        EXPECT_EQ(tool_->calls, 1);
    }

    // A tool that fails on its own says itself whether it acted.
    exec("DELETE FROM runs");
    tool_->failure = HarnessError::invalid_request("需要登录");
    const Recorded recorded = record();
    ASSERT_TRUE(store_.decide_approval(recorded.approval_id, true, "店主", std::nullopt));
    // A tool's own error is passed through unchanged, so it compares equal to a plain
    // invalid_request value.
    EXPECT_EQ(executor_.execute_approved(recorded.approval_id, context_).error(),
              HarnessError::invalid_request("需要登录"));
}
