/*
 * Exercises the harness store's run and approval operations against a real ledger file. It covers
 * idempotent run creation, also under concurrent calls, how stored rows decode and which fault is
 * reported first, and lookups of unknown ids. It also checks status word round trips and that an
 * approval is decided once and only once. RunStoreTest adds helpers that write rows straight
 * through SQL, so tests can plant values the store would never write and see how its readers treat
 * them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <thread>

#include "ledger_fixture.hpp"
#include "veltrim/agent-harness/ids.hpp"

using namespace veltrim::agent_harness;
using namespace veltrim::agent_harness::testing;
using nlohmann::json;

namespace {

// "YYYY-MM-DDTHH:MM:SSZ"
bool is_utc_text(const std::string& text) {
    // A 'd' marks a position that must be a digit; every other character must match exactly, so a
    // space in place of T or a missing Z fails.
    const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
    // The length check comes first so that text[i] below stays in range.
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // The cast to unsigned char keeps isdigit defined for bytes above 127, such as those of
        // UTF-8 text.
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                            : text[i] != shape[i])
            return false;
    }
    return true;
}

}  // namespace

class RunStoreTest : public LedgerTest {
  protected:
    // policy is spliced in raw as an SQL literal (NULL or a quoted text), while status and input
    // are wrapped in quotes here. rev is fixed at 7 and both timestamps are fixed, so RowDecoding
    // can check them.
    void insert_run(const std::string& run_id, const std::string& policy, const std::string& status,
                    const std::string& input, std::int64_t attempt) {
        exec(
            "INSERT INTO runs (run_id, idempotency_key, agent_id, tool_policy, status, input, "
            "attempt, rev, "
            "schema_version, created_at, updated_at) VALUES ('" +
            run_id + "', 'key-" + run_id + "', 'agent', " + policy + ", '" + status + "', '" +
            input + "', " + std::to_string(attempt) +
            ", 7, 1, '2024-01-01T00:00:00Z', '2024-01-02T00:00:00Z')");
    }

    // A bare pending approval "apr_1" of an intent of a fresh run.
    std::string approval() {
        // The SELECT takes run_id and created_at from the runs table rather than from literals; OR
        // IGNORE skips a row that clashes with an existing one instead of failing.
        const std::string intent_id = intent_id_for(new_run(), 1);
        exec("INSERT OR IGNORE INTO tool_intents SELECT '" + intent_id +
             "', run_id, 'media.content.publish', '{}', 'd', 1, 'recorded', created_at FROM runs");
        // The id is always apr_1, so DecideApproval clears the approvals table before each call.
        exec("INSERT INTO approvals VALUES ('apr_1', '" + intent_id +
             "', 'pending', 'd', 1, NULL, NULL, '2024-01-01T00:00:00Z', NULL)");
        return "apr_1";
    }
};

TEST_F(RunStoreTest, CreateRunIsIdempotentPerKey) {
    const json input = {{"contentId", "content-1"}, {"versionDigest", "0123456789abcdef"}};
    // The second call uses the same key with another agent and input; it must answer the first run
    // unchanged, with no error and no second row or event.
    auto first = store_.create_run(
        new_run_request("publish-content-1-0123456789abcdef", "veltrim-media", input));
    auto second = store_.create_run(
        new_run_request("publish-content-1-0123456789abcdef", "someone-else", json()));
    ASSERT_TRUE(first.has_value()) << first.error().display();
    ASSERT_TRUE(second.has_value()) << second.error().display();

    EXPECT_EQ(second->run_id, first->run_id);
    EXPECT_TRUE(first->run_id.starts_with("run_")) << first->run_id;
    EXPECT_EQ(first->agent_id, "veltrim-media");
    EXPECT_EQ(first->status, RunStatus::Pending);
    EXPECT_EQ(first->input, input);
    EXPECT_EQ(first->tool_policy, std::nullopt);
    EXPECT_EQ(first->parent_run_id, std::nullopt);
    EXPECT_EQ(first->attempt, 1u);
    EXPECT_EQ(first->rev, 1);
    EXPECT_EQ(first->created_at, first->updated_at);
    EXPECT_TRUE(is_utc_text(first->created_at)) << first->created_at;

    // rows renders SQL NULL as the text NULL; input is stored as compact JSON text.
    EXPECT_EQ(rows("SELECT run_id, status, input, output, attempt, rev, schema_version, "
                   "tool_policy FROM runs"),
              (Rows{{first->run_id, "pending",
                     R"({"contentId":"content-1","versionDigest":"0123456789abcdef"})", "NULL", "1",
                     "1", "1", "NULL"}}));
    EXPECT_EQ(rows("SELECT run_id, kind, payload FROM events"),
              (Rows{{first->run_id, "run.created", R"({"agent_id":"veltrim-media"})"}}));
    // The event takes its own time when it is appended: the run's second or a later one.
    const auto event_time = rows("SELECT created_at FROM events");
    ASSERT_EQ(event_time.size(), 1u);
    EXPECT_TRUE(is_utc_text(event_time[0][0])) << event_time[0][0];
    // Comparing the texts works because the fixed-width UTC form sorts in time order.
    EXPECT_GE(event_time[0][0], first->created_at);
}

TEST_F(RunStoreTest, ConcurrentCreatesOfOneKeyShareOneRun) {
    // Eight threads race create_run on one key; each writes the run id or the error text into its
    // own slot, so any failure shows up as a mismatch with the first slot.
    std::vector<std::string> ids(8);
    {
        // The jthreads join when this block ends, so every slot is filled before the checks run.
        std::vector<std::jthread> threads;
        for (auto& id : ids) {
            threads.emplace_back([&] {
                auto run = store_.create_run(
                    new_run_request("publish-same", "veltrim-media", json::object()));
                // id is a reference to a distinct vector element, and the vector is never resized
                // while the threads run.
                id = run ? run->run_id : run.error().display();
            });
        }
    }
    for (const auto& id : ids) EXPECT_EQ(id, ids.front());
    // One row and one run.created event show that the losing calls wrote nothing of their own.
    EXPECT_EQ(rows("SELECT count(*) FROM runs"), (Rows{{"1"}}));
    EXPECT_EQ(rows("SELECT count(*) FROM events WHERE kind = 'run.created'"), (Rows{{"1"}}));
}

TEST_F(RunStoreTest, CreateRunWritesPolicyAndParent) {
    // The parent run is created first, since parent_run_id refers to an existing run.
    const std::string parent = new_run("parent");
    NewRun child = new_run_request("child", "veltrim-media", json::object());
    child.parent_run_id = parent;
    child.tool_policy = ToolPolicy{"media.content.publish", "b"};
    auto run = store_.create_run(child);
    ASSERT_TRUE(run.has_value()) << run.error().display();
    EXPECT_EQ(run->parent_run_id, parent);
    EXPECT_EQ(run->tool_policy, (ToolPolicy{"media.content.publish", "b"}));
    // The policy is stored as a JSON array of strings.
    EXPECT_EQ(rows("SELECT tool_policy FROM runs WHERE idempotency_key = 'child'"),
              (Rows{{R"(["media.content.publish","b"])"}}));
}

// Plants rows through SQL and reads them with get_run. NULL policy decodes as none, while '[]' is
// an empty policy. Input that is not JSON becomes a null json instead of failing. attempt keeps 0
// through 4294967295, but -1 and 4294967296, outside uint32, read as 1. Status words are
// case-sensitive.
TEST_F(RunStoreTest, RowDecoding) {
    struct Case {
        std::string policy;  // SQL literal
        std::string status;
        std::string input;
        std::int64_t attempt;
        // Either the decoded fields or the error text.
        std::optional<ToolPolicy> expected_policy;
        json expected_input;
        std::uint32_t expected_attempt;
        std::string error;
    };
    // In the last case both the policy and the status are bad, and the policy's parse error is the
    // one reported.
    const std::vector<Case> cases = {
        {"NULL", "pending", "{}", 3, std::nullopt, json::object(), 3, ""},
        {"'[]'", "running", "[1]", 0, ToolPolicy{}, json::array({1}), 0, ""},
        {"'[\"a\"]'", "suspended", "not json", 4294967295, ToolPolicy{"a"}, json(), 4294967295u,
         ""},
        {"NULL", "completed", "{}", -1, std::nullopt, json::object(), 1, ""},
        {"NULL", "failed", "{}", 4294967296, std::nullopt, json::object(), 1, ""},
        {"NULL", "Pending", "{}", 1, {}, {}, 0, "storage failure: bad run status Pending"},
        {"'{}'",
         "pending",
         "{}",
         1,
         {},
         {},
         0,
         "storage failure: bad tool policy: type must be array, but is object"},
        {"'[\"a\",2]'",
         "pending",
         "{}",
         1,
         {},
         {},
         0,
         "storage failure: bad tool policy: type must be string, but is number"},
        {"'[\"a\"'",
         "bogus",
         "{}",
         1,
         {},
         {},
         0,
         "storage failure: bad tool policy: [json.exception.parse_error.101] parse error at line "
         "1, column 5: "
         "syntax error while parsing array - unexpected end of input; expected ']'"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own run id, so the rows build up in one table without clashing.
        const std::string run_id = "run_" + std::to_string(n++);
        SCOPED_TRACE(run_id);
        insert_run(run_id, c.policy, c.status, c.input, c.attempt);
        auto run = store_.get_run(run_id);
        if (!c.error.empty()) {
            ASSERT_FALSE(run.has_value());
            EXPECT_EQ(run.error().display(), c.error);
            continue;
        }
        ASSERT_TRUE(run.has_value()) << run.error().display();
        // parse_run_status of the stored word gives the expected status; only valid words reach
        // this branch.
        EXPECT_EQ(run->status, parse_run_status(c.status));
        EXPECT_EQ(run->tool_policy, c.expected_policy);
        EXPECT_EQ(run->input, c.expected_input);
        EXPECT_EQ(run->attempt, c.expected_attempt);
        EXPECT_EQ(run->rev, 7);
        EXPECT_EQ(run->idempotency_key, "key-" + run_id);
        EXPECT_EQ(run->created_at, "2024-01-01T00:00:00Z");
        EXPECT_EQ(run->updated_at, "2024-01-02T00:00:00Z");
    }
}

// A row with several faults (only an outside edit writes one) always reports the
// same one: the columns the checks need, then the checks, then the other columns.
TEST_F(RunStoreTest, ARowWithSeveralFaultsReportsTheFirst) {
    // Values are spliced in as they are, so 'x' stores a text in the INTEGER column and x'61' is a
    // blob literal.
    struct Case {
        std::string status, agent_id, attempt;  // SQL literals
        std::string error;
    };
    // Case 1: a bad status wins over a bad attempt, so attempt is read after the status check.
    // Case 2: with the status valid, the text in attempt fails as a type mismatch. Case 3: the
    // blob agent_id is reported ahead of the bad status, so agent_id is read before that check.
    const std::vector<Case> cases = {
        {"'Pending'", "'agent'", "'x'", "storage failure: bad run status Pending"},
        {"'pending'", "'agent'", "'x'",
         "storage failure: error occurred while decoding column \"attempt\": mismatched types; "
         "expected INTEGER"},
        {"'Pending'", "x'61'", "1",
         "storage failure: error occurred while decoding column \"agent_id\": mismatched types; "
         "expected TEXT"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string run_id = "run_" + std::to_string(n++);
        SCOPED_TRACE(run_id);
        exec(
            "INSERT INTO runs (run_id, idempotency_key, agent_id, status, input, attempt, rev, "
            "schema_version, "
            "created_at, updated_at) VALUES ('" +
            run_id + "', 'key-" + run_id + "', " + c.agent_id + ", " + c.status + ", '{}', " +
            c.attempt + ", 1, 1, 'a', 'b')");
        auto run = store_.get_run(run_id);
        ASSERT_FALSE(run.has_value());
        EXPECT_EQ(run.error().display(), c.error);
    }
}

TEST_F(RunStoreTest, LookupsOfUnknownRuns) {
    // An unknown run id is a not-found error, while an unknown key succeeds with an empty
    // optional.
    auto missing = store_.get_run("run_nope");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().display(), "not found: run run_nope");
    auto none = store_.find_run_by_idempotency_key("no-such-key");
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, std::nullopt);
}

TEST_F(RunStoreTest, StatusWords) {
    // Each approval status round-trips through its word; parsing is exact, so a capital letter or
    // a trailing space is refused.
    for (auto status : {ApprovalStatus::Pending, ApprovalStatus::Approved, ApprovalStatus::Denied,
                        ApprovalStatus::Superseded, ApprovalStatus::Expired}) {
        EXPECT_EQ(parse_approval_status(approval_status_word(status)), status);
    }
    EXPECT_EQ(parse_approval_status("Approved"), std::nullopt);
    EXPECT_EQ(parse_approval_status("approved "), std::nullopt);
    EXPECT_EQ(parse_run_status("done"), std::nullopt);
}

// Only a pending approval can be decided. Approving leaves reason NULL, denying stores the reason
// when given, and decided_at gets set. Any other start status is a conflict naming that status,
// and the row stays as it was, decided_by still NULL.
TEST_F(RunStoreTest, DecideApproval) {
    struct Case {
        const char* name;
        std::string start;  // stored status before deciding
        bool approve;
        std::optional<std::string> reason;
        std::string error;  // empty: success
        Rows stored;        // status, decided_by, reason after the call
    };
    const std::vector<Case> cases = {
        {"approve", "pending", true, std::nullopt, "", {{"approved", "店主", "NULL"}}},
        {"deny with reason",
         "pending",
         false,
         "标题写错了",
         "",
         {{"denied", "店主", "标题写错了"}}},
        {"deny without reason", "pending", false, std::nullopt, "", {{"denied", "店主", "NULL"}}},
        {"already approved",
         "approved",
         false,
         "x",
         "conflict: approval apr_1 is already approved",
         {{"approved", "NULL", "NULL"}}},
        {"superseded",
         "superseded",
         true,
         std::nullopt,
         "conflict: approval apr_1 is already superseded",
         {{"superseded", "NULL", "NULL"}}},
        {"expired",
         "expired",
         true,
         std::nullopt,
         "conflict: approval apr_1 is already expired",
         {{"expired", "NULL", "NULL"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // approval() always writes apr_1, so the table must be empty before each case.
        exec("DELETE FROM approvals");
        const std::string approval_id = approval();
        exec("UPDATE approvals SET status = '" + c.start + "'");
        auto decided = store_.decide_approval(approval_id, c.approve, "店主", c.reason);
        if (c.error.empty()) {
            EXPECT_TRUE(decided.has_value()) << decided.error().display();
            EXPECT_EQ(rows("SELECT count(*) FROM approvals WHERE decided_at IS NOT NULL"),
                      (Rows{{"1"}}));
        } else {
            ASSERT_FALSE(decided.has_value());
            EXPECT_EQ(decided.error().display(), c.error);
        }
        // Checked in both branches, so a refused decision must also leave the row unwritten.
        EXPECT_EQ(rows("SELECT status, decided_by, reason FROM approvals"), c.stored);
    }

    // An unknown id is not found, not a conflict.
    auto unknown = store_.decide_approval("apr_missing", true, "店主", std::nullopt);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().display(), "not found: approval apr_missing");
}

// A double click on "approve" must not approve (and so publish) twice.
TEST_F(RunStoreTest, EightThreadsDecidingOneApprovalLetExactlyOneWin) {
    const std::string approval_id = approval();
    // ready counts the threads that have started; each spins until all eight are in, so the calls
    // begin as close together as the scheduler allows.
    std::atomic<int> ready{0};
    std::vector<std::expected<void, HarnessError>> results(8);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < results.size(); ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < static_cast<int>(results.size())) std::this_thread::yield();
                // Each thread writes only its own slot of results.
                results[i] = store_.decide_approval(approval_id, true, "店主", std::nullopt);
            });
        }
    }
    int wins = 0;
    for (const auto& result : results) {
        if (result) {
            ++wins;
        } else {
            // Every loser sees the already-approved conflict, so the pending check and the write
            // are never split between two callers.
            EXPECT_EQ(result.error().display(), "conflict: approval apr_1 is already approved");
        }
    }
    EXPECT_EQ(wins, 1);
    EXPECT_EQ(rows("SELECT status, decided_by FROM approvals"), (Rows{{"approved", "店主"}}));
}

// approval_state reads both statuses for one approval. An unknown word yields an empty optional
// rather than an error, while a blob status fails decoding under the column name approval_status.
TEST_F(RunStoreTest, ApprovalStateReadsTheApprovalAndItsIntent) {
    const std::string approval_id = approval();
    struct Case {
        std::string approval_word, intent_word;
        std::optional<ApprovalStatus> approval;
        std::optional<IntentStatus> intent;
    };
    const std::vector<Case> cases = {
        {"pending", "recorded", ApprovalStatus::Pending, IntentStatus::Recorded},
        {"approved", "recorded", ApprovalStatus::Approved, IntentStatus::Recorded},
        {"approved", "executed", ApprovalStatus::Approved, IntentStatus::Executed},
        {"Approved", "Recorded", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.approval_word + "/" + c.intent_word);
        exec("UPDATE approvals SET status = '" + c.approval_word + "'");
        exec("UPDATE tool_intents SET status = '" + c.intent_word + "'");
        auto state = store_.approval_state(approval_id);
        ASSERT_TRUE(state.has_value()) << state.error().display();
        EXPECT_EQ(state->approval, c.approval);
        EXPECT_EQ(state->intent, c.intent);
    }

    auto unknown = store_.approval_state("apr_missing");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().display(), "not found: approval apr_missing");
    // A blob literal replaces the text status so that decoding, not word parsing, fails.
    exec("UPDATE approvals SET status = x'61'");
    auto unreadable = store_.approval_state(approval_id);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().display(),
              "storage failure: error occurred while decoding column \"approval_status\": "
              "mismatched types; "
              "expected TEXT");
}
