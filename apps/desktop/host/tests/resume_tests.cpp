/*
 * Tests resume_execution, which settles a publish execution after the fact. A final status is
 * answered as it stands, one that never reached the platform may be requested again, and one left
 * submitted_unverified is read back from the platform. A read-back ends either in a verified
 * status with a receipt and a work claim, or in manual review with the evidence stored.
 * RecordingAdapter wraps the fixture's BridgeReadBack and records each read-back's arguments, the
 * account-lock users, the guard's claims and the submission time; it can also inject an error or
 * run a callback partway through. Held publisher fakes, threads and SQL triggers create the
 * overlaps and store failures under test.
 */
#include <functional>
#include <thread>

#include "publish_fixture.hpp"
#include "read_back_fixture.hpp"
#include "veltrim/host/commands/page_forms.hpp"
#include "veltrim/host/recovery/resume.hpp"

namespace veltrim::host::testing {
namespace {

using platform_runtime::RecordingPacer;
using veltrim::testing::eventually;

// The evidence of eight reads that found no matching published card.
const std::string kNotFound =
    "抖音作品管理页未回读到《手冲新品》：SubmittedUnverified（steps=[\"expect:video_count=1\", "
    "\"manage_page\", "
    "\"reads:8\", \"not_found\"]）";

// Passes every read-back on to the real adapter (or answers `error`) and remembers
// each call together with how many held the account's lock during it.
class RecordingAdapter final : public ReadBackAdapter {
  public:
    // One read-back as the adapter saw it. A lock_users of 1 means only the resumption itself held
    // the account's lock.
    struct Call {
        std::string account_id;
        std::string title;
        std::string version_digest;
        std::size_t lock_users;
        // Which of the work ids the tests use the guard said, during the read-back,
        // another execution's receipt holds.
        std::set<std::string> claimed_work_ids{};
        // Defaulted equality lets whole vectors of calls be compared in one check.
        bool operator==(const Call&) const = default;
    };

    RecordingAdapter(const ReadBackAdapter& inner, const PublishFlow& flow)
        : inner_(inner), flow_(flow) {}

    std::optional<PublishError> error;
    // Runs inside each read-back, before the page is read: whatever lands meanwhile.
    std::function<void()> during;

    std::expected<ReadBackReport, PublishError> read_back_work(
        std::string_view account_id, std::string_view title, std::string_view version_digest,
        const ReadBackGuard& guard) const override {
        {
            std::set<std::string> claimed;
            // Only these three ids are probed, because they are the ones the tests place in
            // receipts or claims.
            for (const char* work_id : {"7100000", "7300001", "7301"}) {
                if (guard.claimed(work_id)) claimed.insert(work_id);
            }
            // The mutex guards the records, since overlapping resumptions call in from several
            // threads.
            std::lock_guard lock(mutex_);
            // The call is recorded before the error and before the callback, so a read-back that
            // fails is still counted.
            calls_.push_back({std::string(account_id), std::string(title),
                              std::string(version_digest),
                              flow_.account_locks().users(std::string(account_id)), claimed});
            submitted_at_.push_back(guard.submitted_at);
        }
        if (during) during();
        if (error) return std::unexpected(*error);
        // Without an error the call goes to the wrapped adapter with the same guard, so its claims
        // and submission time reach the page logic.
        return inner_.read_back_work(account_id, title, version_digest, guard);
    }

    // A copy is returned under the lock, so callers never read a vector another thread is
    // appending to.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The moment each read-back was told the submission was recorded.
    std::vector<std::optional<std::chrono::system_clock::time_point>> submitted_at() const {
        std::lock_guard lock(mutex_);
        return submitted_at_;
    }

  private:
    // References only: the fixture's bridge_ and flow must outlive this adapter.
    const ReadBackAdapter& inner_;
    const PublishFlow& flow_;
    // The records are mutable because read_back_work is a const override.
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
    mutable std::vector<std::optional<std::chrono::system_clock::time_point>> submitted_at_;
};

class ResumeTest : public PublishTest {
  protected:
    void SetUp() override {
        PublishTest::SetUp();
        adapter_ = std::make_unique<RecordingAdapter>(bridge_, flow());
        // Publications that reached the platform but were not read back.
        douyin_.answer(PublisherOutput{"pending", std::nullopt});
        xiaohongshu_.answer(PublisherOutput{"pending", std::nullopt});
    }

    // A content of `account_id` submitted to its platform and left unverified.
    PublishRequestOutcome submitted(const std::string& account_id = "dy-1",
                                    const std::string& title = "手冲新品") {
        // With the publisher answering "pending", approval leaves the execution
        // submitted_unverified with one pending receipt.
        const auto requested = this->requested(account_id, title);
        const auto approved = approve_publish_execution(flow(), requested.execution_id);
        EXPECT_TRUE(approved) << approved.error().display();
        return requested;
    }

    std::expected<ResumeOutcome, PublishError> resume(const std::string& execution_id) {
        return resume_execution(flow(), *adapter_, execution_id);
    }

    // The answer as the page receives it.
    std::string resumed(const std::string& execution_id) {
        const auto outcome = resume(execution_id);
        EXPECT_TRUE(outcome) << outcome.error().display();
        // An empty string stands in for the answer when the resumption failed; the EXPECT above
        // has already failed the test.
        return outcome ? serialize_resume_outcome(*outcome).dump() : "";
    }

    Rows receipts(const std::string& execution_id) {
        // Ordering by observed_at, then rowid, keeps rows written in the same instant in insertion
        // order.
        return app(
            "SELECT work_id, work_url, status, evidence FROM receipts WHERE execution_id = '" +
            execution_id + "' ORDER BY observed_at, rowid");
    }

    void set_execution(const std::string& id, const std::string& status, const std::string& steps) {
        // Raw SQL sets states the flow would not reach on its own, such as case-changed statuses.
        exec(app_db(), "UPDATE executions SET status = '" + status + "', steps = '" + steps +
                           "' WHERE id = '" + id + "'");
    }

    WorksPage page_;
    // bridge_ stands after page_, because its initializer uses page_.read_back.
    BridgeReadBack bridge_{data_dir(), "python", "script", kReadyNote,
                           page_.read_back(std::make_shared<RecordingPacer>())};
    std::unique_ptr<RecordingAdapter> adapter_;
};

TEST_F(ResumeTest, FinalExecutionsAreAnsweredAsTheyStand) {
    const auto execution = submitted();
    // Each final status is answered as alreadyTerminal with nothing written, and no read-back is
    // made.
    for (const std::string status : {"failed", "verified", "takeover"}) {
        set_execution(execution.execution_id, status, R"(["requested","approved","submitted"])");
        const Rows before = written();

        EXPECT_EQ(resumed(execution.execution_id),
                  R"({"executionId":")" + execution.execution_id +
                      R"(","decision":{"alreadyTerminal":")" + status + R"("},"status":")" +
                      status + R"(","steps":["requested","approved","submitted"]})");
        EXPECT_EQ(written(), before);
    }
    EXPECT_EQ(adapter_->calls(), std::vector<RecordingAdapter::Call>{});
}

TEST_F(ResumeTest, ExecutionsThatNeverReachedThePlatformMayBeRequestedAgain) {
    const auto execution = requested();
    const struct {
        std::string status;
        std::string steps;
    } cases[] = {
        {"pending_approval", R"(["requested"])"},
        {"submitted_unverified", R"(["requested","approved","submitted "])"},
        {"submitted_unverified", R"(["requested","approved","Submitted"])"},
        // Not the statuses the pipeline sets, so not final.
        {"Verified", R"(["requested"])"},
        {" failed", R"(["requested"])"},
    };
    for (const auto& c : cases) {
        set_execution(execution.execution_id, c.status, c.steps);
        const Rows before = written();

        EXPECT_EQ(resumed(execution.execution_id),
                  R"({"executionId":")" + execution.execution_id +
                      R"(","decision":"resubmitAllowed","status":")" + c.status + R"(","steps":)" +
                      c.steps + "}");
        EXPECT_EQ(written(), before);
    }
    EXPECT_EQ(adapter_->calls(), std::vector<RecordingAdapter::Call>{});
}

TEST_F(ResumeTest, AnotherPlatformsExecutionIsLeftForManualReviewWithTheNoteOnEveryResumption) {
    const auto execution = submitted("xhs-main", "春日笔记");
    const std::string& id = execution.execution_id;
    const Rows receipts_before = receipts(id);

    // Each resumption appends another recovery_needs_review step and stores the note as the
    // execution's error.
    EXPECT_EQ(resumed(id),
              R"({"executionId":")" + id + R"(","decision":{"needsManualReview":")" + kReadyNote +
                  R"("},"status":"submitted_unverified",)"
                  R"("steps":["requested","approved","submitted","recovery_needs_review"]})");
    EXPECT_EQ(
        resumed(id),
        R"({"executionId":")" + id + R"(","decision":{"needsManualReview":")" + kReadyNote +
            R"("},"status":"submitted_unverified","steps":["requested","approved","submitted",)"
            R"("recovery_needs_review","recovery_needs_review"]})");

    const auto stored = this->execution(id);
    EXPECT_EQ(stored.status, "submitted_unverified");
    EXPECT_EQ(stored.error, kReadyNote);
    EXPECT_EQ(receipts(id), receipts_before);
    // The adapter was called under the account lock, but the page was never touched, because only
    // "dy-" accounts use it.
    const RecordingAdapter::Call call{"xhs-main", "春日笔记", execution.version_digest, 1};
    EXPECT_EQ(adapter_->calls(), (std::vector<RecordingAdapter::Call>{call, call}));
    EXPECT_EQ(page_.calls(), std::vector<std::string>{});
}

TEST_F(ResumeTest, AFoundDouyinWorkVerifiesTheExecutionWithAReceipt) {
    const auto execution = submitted();
    const std::string& id = execution.execution_id;
    const Rows approval_receipt = receipts(id);
    const std::string reviewed_steps =
        R"(["requested","approved","submitted","recovery_needs_review"])";

    // Still under review on the platform: the execution waits with the evidence.
    page_.script.lists = {json::array({work_card("手冲新品", "reviewing")})};
    // A card still under review is not found. The evidence becomes the stored error, and the
    // review step is appended.
    EXPECT_EQ(resumed(id), R"({"executionId":")" + id + R"(","decision":{"needsManualReview":)" +
                               json(kNotFound).dump() +
                               R"(},"status":"submitted_unverified","steps":)" + reviewed_steps +
                               "}");
    EXPECT_EQ(this->execution(id).error, kNotFound);

    page_.script.lists = {json::array({work_card("手冲新品", "published")})};
    // Verification clears the error and adds a receipt with work id 7301 and no URL, while keeping
    // the steps the review left.
    EXPECT_EQ(resumed(id),
              R"({"executionId":")" + id +
                  R"(","decision":{"verified":"平台回读到对应作品"},"status":"verified","steps":)" +
                  reviewed_steps + "}");

    const auto stored = this->execution(id);
    EXPECT_EQ(stored.status, "verified");
    EXPECT_EQ(json(stored.steps).dump(), reviewed_steps);
    EXPECT_EQ(stored.error, std::nullopt);
    Rows expected = approval_receipt;
    expected.push_back("7301||published|抖音作品管理页回读到《手冲新品》且状态已发布：workId=7301");
    EXPECT_EQ(receipts(id), expected);

    // Once verified, a third resumption is answered with no read-back, so the adapter saw two
    // calls.
    EXPECT_EQ(resumed(id), R"({"executionId":")" + id +
                               R"(","decision":{"alreadyTerminal":"verified"},)"
                               R"("status":"verified","steps":)" +
                               reviewed_steps + "}");
    const RecordingAdapter::Call call{"dy-1", "手冲新品", execution.version_digest, 1};
    EXPECT_EQ(adapter_->calls(), (std::vector<RecordingAdapter::Call>{call, call}));
}

// Last week's work of the same title, whose id its own execution's receipt holds, is
// never this execution's work.
TEST_F(ResumeTest, AWorkAnotherExecutionsReceiptHoldsIsNeverTaken) {
    // The first execution is verified by the publisher with id 7100000, so a receipt holds that
    // id.
    douyin_.answer(PublisherOutput{"verified", "7100000"});
    submitted("dy-1", "本周新品");
    douyin_.answer(PublisherOutput{"pending", std::nullopt});
    const auto execution = submitted("dy-1", "本周新品");
    const std::string& id = execution.execution_id;
    // Listed since the submission, so that only its id tells it apart.
    page_.script.lists = {json::array({work_card("本周新品", "published", "刚刚")})};
    // The only card resolves to 7100000, which the guard reports as claimed, so it is skipped.
    page_.script.work_ids = {std::optional<std::string>("7100000")};

    const std::string evidence =
        "抖音作品管理页未回读到《本周新品》：SubmittedUnverified（steps=[\"expect:video_count=1\", "
        "\"manage_page\", "
        "\"skipped:held_by_receipt(7100000)\", \"reads:8\", \"not_found\"]）";
    EXPECT_EQ(resumed(id), R"({"executionId":")" + id + R"(","decision":{"needsManualReview":)" +
                               json(evidence).dump() +
                               R"(},"status":"submitted_unverified","steps":)" +
                               R"(["requested","approved","submitted","recovery_needs_review"]})");
    EXPECT_EQ(receipts(id),
              (Rows{"NULL||pending|执行器回执 state=pending：未回读到作品，保持待核验"}));
    // The card was opened once; later reads passed it by.
    EXPECT_EQ(
        std::ranges::count_if(page_.calls(),
                              [](const std::string& call) { return call.starts_with("resolve"); }),
        1);
    EXPECT_EQ(adapter_->calls(),
              (std::vector<RecordingAdapter::Call>{
                  {"dy-1", "本周新品", execution.version_digest, 1, {"7100000"}}}));
}

// The read-back after a restart knows when the submission was recorded: last week's
// work of the same title is passed by, the one listed since is taken.
TEST_F(ResumeTest, AWorkListedBeforeTheSubmissionWasRecordedIsNeverTaken) {
    // The stored submission time is written as UTC.
    const auto execution = submitted("dy-1", "本周新品");
    const std::string& id = execution.execution_id;
    // 2024年03月08日 10:00:30 in Beijing.
    exec(app_db(),
         "UPDATE execution_submissions SET submitted_at = '2024-03-08 02:00:30' WHERE execution_id "
         "= '" +
             id + "'");
    const json last_week = work_card("本周新品", "published", "2024年03月01日 10:00");

    // The card's listing time is earlier than the recorded submission, so it is skipped before its
    // edit page is asked.
    page_.script.lists = {json::array({last_week})};
    const std::string evidence =
        "抖音作品管理页未回读到《本周新品》：SubmittedUnverified（steps=[\"expect:video_count=1\", "
        "\"manage_page\", "
        "\"skipped:before_submit(2024年03月01日 10:00)\", \"reads:8\", \"not_found\"]）";
    EXPECT_EQ(resumed(id), R"({"executionId":")" + id + R"(","decision":{"needsManualReview":)" +
                               json(evidence).dump() +
                               R"(},"status":"submitted_unverified","steps":)" +
                               R"(["requested","approved","submitted","recovery_needs_review"]})");

    page_.script.lists = {
        json::array({last_week, work_card("本周新品", "published", "2024年03月08日 09:59")})};
    page_.script.work_ids = {std::optional<std::string>("7300001")};
    EXPECT_EQ(resumed(id),
              R"({"executionId":")" + id +
                  R"(","decision":{"verified":"平台回读到对应作品"},"status":"verified","steps":)" +
                  R"(["requested","approved","submitted","recovery_needs_review"]})");
    EXPECT_EQ(receipts(id).back(),
              "7300001||published|抖音作品管理页回读到《本周新品》且状态已发布：workId=7300001");
    // Only card #1 had its edit page asked; the week-old card at index 0 was passed by on its date
    // alone.
    EXPECT_TRUE(std::ranges::count(page_.calls(), "resolve_work_id #1 本周新品 " + kManageUrl) ==
                1);

    // The SQL text read as UTC. Both read-backs were handed this same moment.
    const std::optional<std::chrono::system_clock::time_point> recorded =
        std::chrono::sys_days{std::chrono::year{2024} / 3 / 8} + std::chrono::hours{2} +
        std::chrono::seconds{30};
    EXPECT_EQ(adapter_->submitted_at(), (std::vector{recorded, recorded}));
}

// The work is looked for under the title the execution published, whatever became of
// its content since; only an execution the store holds no title of (an outside edit)
// is looked for under its content's, and one without either under none.
TEST_F(ResumeTest, TheWorkIsLookedForUnderThePublishedTitle) {
    const auto renamed = submitted("dy-1", "本周新品");
    // The renamed execution keeps its published title. The untitled one, with its title row
    // deleted below, falls back to its content's current title.
    save("dy-1", "改名之后", {"a1.png", "a2.png"}, execution(renamed.execution_id).content_id);
    const auto untitled = submitted("dy-1", "上周新品");
    save("dy-1", "上周新品（改）", {"a1.png", "a2.png"},
         execution(untitled.execution_id).content_id);
    exec(app_db(),
         "DELETE FROM execution_titles WHERE execution_id = '" + untitled.execution_id + "'");
    ASSERT_TRUE(resume(renamed.execution_id));
    ASSERT_TRUE(resume(untitled.execution_id));

    // Without foreign keys, as an older file may hold such rows.
    const auto deleted = submitted();
    // With the content gone, the first resumption still uses the execution's stored title. Once
    // that is deleted as well, the title is empty and the blank-title answer follows.
    exec(app_db(),
         "DELETE FROM contents WHERE id = '" + execution(deleted.execution_id).content_id + "'");
    ASSERT_TRUE(resume(deleted.execution_id));
    exec(app_db(),
         "DELETE FROM execution_titles WHERE execution_id = '" + deleted.execution_id + "'");
    const auto outcome = resume(deleted.execution_id);

    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(outcome->decision,
              RecoveryDecision::needs_manual_review("缺少内容标题，无法在抖音作品管理页定位作品"));
    EXPECT_EQ(adapter_->calls(), (std::vector<RecordingAdapter::Call>{
                                     {"dy-1", "本周新品", renamed.version_digest, 1},
                                     {"dy-1", "上周新品（改）", untitled.version_digest, 1},
                                     {"dy-1", "手冲新品", deleted.version_digest, 1},
                                     {"dy-1", "", deleted.version_digest, 1}}));
}

TEST_F(ResumeTest, AnUnknownExecutionOrAFailedReadBackWritesNothing) {
    const auto execution = submitted();
    // A storage error injected into the read-back; the unknown execution fails before any
    // read-back is made.
    adapter_->error = PublishError::harness(HarnessError::storage("disk I/O error"));
    const struct {
        std::string execution_id;
        std::string text;
    } cases[] = {
        {"exec-missing", "业务存储失败：业务对象不存在：exec-missing"},
        {execution.execution_id, "storage failure: disk I/O error"},
    };
    for (const auto& c : cases) {
        const Rows before = written();
        const auto outcome = resume(c.execution_id);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().display(), c.text);
        EXPECT_EQ(written(), before);
    }
}

// The verified status, the receipt and the claim on the work land together or not at
// all: a refused receipt leaves the execution to be read back again, its work unclaimed.
TEST_F(ResumeTest, AStoreFailureAfterTheReadBackWritesNothing) {
    const struct {
        std::string name;
        std::string card_status;
        std::string trigger;
        std::string refusal;
    } cases[] = {
        {"receipt refused", "published",
         "CREATE TRIGGER refuse BEFORE INSERT ON receipts BEGIN SELECT RAISE(ABORT, 'receipts "
         "refused'); END",
         "receipts refused"},
        {"verified status refused", "published",
         "CREATE TRIGGER refuse BEFORE UPDATE ON executions BEGIN SELECT RAISE(ABORT, 'updates "
         "refused'); END",
         "updates refused"},
        {"review refused", "reviewing",
         "CREATE TRIGGER refuse BEFORE UPDATE ON executions BEGIN SELECT RAISE(ABORT, 'updates "
         "refused'); END",
         "updates refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto execution = submitted("dy-1", "手冲新品 " + c.name);
        page_.script.lists = {json::array({work_card("手冲新品 " + c.name, c.card_status)})};
        exec(app_db(), c.trigger);

        const auto outcome = resume(execution.execution_id);

        // The trigger is dropped at once so the checks read an ordinary store, and so the next
        // case can create a trigger of the same name.
        exec(app_db(), "DROP TRIGGER refuse");
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().display(),
                  "业务存储失败：媒体事实表读写失败：error returned from database: (code: 1811) " +
                      c.refusal);
        const auto stored = this->execution(execution.execution_id);
        EXPECT_EQ(stored.status, "submitted_unverified");
        EXPECT_EQ(stored.steps, (std::vector<std::string>{"requested", "approved", "submitted"}));
        EXPECT_EQ(stored.error, std::nullopt);
        // Only the pending receipt from the approval remains, and no claim.
        EXPECT_EQ(receipts(execution.execution_id),
                  Rows{"NULL||pending|执行器回执 state=pending：未回读到作品，保持待核验"});
        EXPECT_EQ(app("SELECT COUNT(*) FROM work_claims"), Rows{"0"});
    }
    // Once the store takes writes again, the same execution is read back and verified.
    const auto again =
        this->execution(app("SELECT id FROM executions ORDER BY rowid LIMIT 1").front());
    page_.script.lists = {json::array({work_card("手冲新品 receipt refused", "published")})};
    EXPECT_EQ(resumed(again.id),
              R"({"executionId":")" + again.id +
                  R"(","decision":{"verified":"平台回读到对应作品"},)"
                  R"("status":"verified","steps":["requested","approved","submitted"]})");
    EXPECT_EQ(app("SELECT execution_id, work_id FROM work_claims"), Rows{again.id + "|7301"});
}

TEST_F(ResumeTest, AReadBackWaitsWhileAPublicationDrivesTheSameAccount) {
    const auto earlier = submitted("dy-1", "手冲新品");
    const auto later = requested("dy-1", "冷萃上新");
    // The held publisher keeps the publication inside the account's lock.
    douyin_.hold();
    // EXPECT only until both threads are joined: a test that returned early would
    // leave them running.
    std::thread publication(
        [&] { EXPECT_TRUE(approve_publish_execution(flow(), later.execution_id)); });
    EXPECT_TRUE(eventually([&] { return douyin_.in_flight() == 1; }));

    std::thread resumption([&] { EXPECT_TRUE(resume(earlier.execution_id)); });
    // Two users of the account lock, and no read-back yet, show that the resumption waits on the
    // lock before reading.
    EXPECT_TRUE(eventually([&] { return flow().account_locks().users("dy-1") == 2; }));
    EXPECT_EQ(adapter_->calls(), std::vector<RecordingAdapter::Call>{});

    douyin_.release();
    publication.join();
    resumption.join();
    EXPECT_EQ(
        adapter_->calls(),
        (std::vector<RecordingAdapter::Call>{{"dy-1", "手冲新品", earlier.version_digest, 1}}));
    // Both lock users have left, so the lock table is empty.
    EXPECT_EQ(flow().account_locks().size(), 0u);
}

// The approval's outcome, receipt and claim are one commit: a refused receipt leaves
// the execution as the submit mark left it, its work unclaimed, to be read back.
TEST_F(ResumeTest, AnApprovalWhoseReceiptIsRefusedLeavesTheWorkToBeReadBack) {
    const auto requested = this->requested("dy-1", "本周新品");
    const std::string& id = requested.execution_id;
    // The publisher verifies with 7301, so approval would write a receipt and claim the work.
    douyin_.answer(PublisherOutput{"verified", "7301"});
    exec(app_db(),
         "CREATE TRIGGER refuse BEFORE INSERT ON receipts BEGIN SELECT RAISE(ABORT, 'receipts "
         "refused'); END");
    const auto approved = approve_publish_execution(flow(), id);
    exec(app_db(), "DROP TRIGGER refuse");

    ASSERT_FALSE(approved);
    EXPECT_EQ(approved.error().display(),
              "业务存储失败：媒体事实表读写失败：error returned from database: (code: 1811) "
              "receipts refused");
    EXPECT_EQ(app("SELECT status, steps, error FROM executions WHERE id = '" + id + "'"),
              Rows{R"(submitted_unverified|["requested","approved","submitted"]|NULL)"});
    // Not even a pending receipt was kept, because the whole commit was refused.
    EXPECT_EQ(receipts(id), Rows{});
    EXPECT_EQ(app("SELECT COUNT(*) FROM work_claims"), Rows{"0"});

    page_.script.lists = {json::array({work_card("本周新品", "published")})};
    EXPECT_EQ(resumed(id),
              R"({"executionId":")" + id +
                  R"(","decision":{"verified":"平台回读到对应作品"},)"
                  R"("status":"verified","steps":["requested","approved","submitted"]})");
    EXPECT_EQ(receipts(id),
              Rows{"7301||published|抖音作品管理页回读到《本周新品》且状态已发布：workId=7301"});
    EXPECT_EQ(app("SELECT execution_id, work_id FROM work_claims"), Rows{id + "|7301"});
}

// Should a read-back take a work the database knows as another execution's, the claim
// is refused and nothing of the verification is written.
TEST_F(ResumeTest, AWorkTheDatabaseKnowsAsAnothersLeavesTheExecutionForReview) {
    const auto other = submitted("dy-1", "冷萃上新");
    const auto execution = submitted("dy-1", "本周新品");
    const std::string& id = execution.execution_id;
    // A claim on 7301 placed directly for the other execution, which the card's default id then
    // collides with.
    exec(app_db(),
         "INSERT INTO work_claims (account_id, work_id, execution_id) VALUES ('dy-1', '7301', '" +
             other.execution_id + "')");
    page_.script.lists = {json::array({work_card("本周新品", "published")})};

    const std::string evidence =
        "作品 7301 已属于执行 " + other.execution_id +
        "，不是本次发布的作品：抖音作品管理页回读到《本周新品》且状态已发布：workId=7301";
    EXPECT_EQ(resumed(id), R"({"executionId":")" + id + R"(","decision":{"needsManualReview":)" +
                               json(evidence).dump() +
                               R"(},"status":"submitted_unverified","steps":)" +
                               R"(["requested","approved","submitted","recovery_needs_review"]})");
    // The refused claim writes no receipt and changes no claim.
    EXPECT_EQ(receipts(id),
              (Rows{"NULL||pending|执行器回执 state=pending：未回读到作品，保持待核验"}));
    EXPECT_EQ(app("SELECT execution_id FROM work_claims"), Rows{other.execution_id});
}

// A publication of the account that claims its work while the read-back waits for the
// account: by the time the page is read, that work is another's.
TEST_F(ResumeTest, AWorkClaimedWhileTheReadBackWaitsIsNotTaken) {
    const auto earlier = submitted("dy-1", "本周新品");
    const auto later = requested("dy-1", "本周新品");
    // The later one's work, listed since both submissions.
    page_.script.lists = {json::array({work_card("本周新品", "published", "刚刚")})};
    // The later publication's work, resolved from the card's edit page.
    page_.script.work_ids = {std::optional<std::string>("7300001")};
    douyin_.answer(PublisherOutput{"verified", "7300001"});
    douyin_.hold();
    std::thread publication(
        [&] { EXPECT_TRUE(approve_publish_execution(flow(), later.execution_id)); });
    EXPECT_TRUE(eventually([&] { return douyin_.in_flight() == 1; }));
    std::string answer;
    std::thread resumption([&] { answer = resumed(earlier.execution_id); });
    // The resumption is waiting on the account lock while the publication claims 7300001.
    EXPECT_TRUE(eventually([&] { return flow().account_locks().users("dy-1") == 2; }));
    douyin_.release();
    publication.join();
    resumption.join();

    const std::string evidence =
        "抖音作品管理页未回读到《本周新品》：SubmittedUnverified（steps=[\"expect:video_count=1\", "
        "\"manage_page\", "
        "\"skipped:held_by_receipt(7300001)\", \"reads:8\", \"not_found\"]）";
    EXPECT_EQ(answer, R"({"executionId":")" + earlier.execution_id +
                          R"(","decision":{"needsManualReview":)" + json(evidence).dump() +
                          R"(},"status":"submitted_unverified","steps":)" +
                          R"(["requested","approved","submitted","recovery_needs_review"]})");
    ASSERT_EQ(adapter_->calls().size(), 1u);
    // By the time the page was read, the guard reported 7300001 as claimed, so it was skipped.
    EXPECT_EQ(adapter_->calls().front().claimed_work_ids, std::set<std::string>{"7300001"});
    EXPECT_EQ(receipts(earlier.execution_id),
              (Rows{"NULL||pending|执行器回执 state=pending：未回读到作品，保持待核验"}));
}

TEST_F(ResumeTest, ADatabaseLockedRightAfterTheSubmitLeavesTheMarkForTheReadBack) {
    const auto requested = this->requested();
    const std::string& id = requested.execution_id;
    douyin_.answer(PublisherOutput{"verified", "7301"});
    // The platform has taken the submission; the fake now holds before answering.
    douyin_.hold();  // the platform took the work
    std::expected<ApproveOutcome, PublishError> approved;
    std::thread approval([&] { approved = approve_publish_execution(flow(), id); });
    EXPECT_TRUE(eventually([&] { return douyin_.submits() == 1; }));
    {
        // The approval's last write waits out the store's busy timeout, then fails.
        WriteLockHolder holder(app_db());
        douyin_.release();
        // Joining inside the scope keeps the write lock until the approval's last write has
        // failed.
        approval.join();
    }

    ASSERT_FALSE(approved);
    EXPECT_EQ(approved.error().display(),
              "业务存储失败：媒体事实表读写失败：error returned from database: (code: 5) database "
              "is locked");
    auto stored = this->execution(id);
    EXPECT_EQ(stored.status, "submitted_unverified");
    EXPECT_EQ(stored.steps, (std::vector<std::string>{"requested", "approved", "submitted"}));
    EXPECT_EQ(receipts(id), Rows{});
    // The submit mark stands, so approving again is refused by status and the platform cannot be
    // given the work twice.
    EXPECT_EQ(approve_publish_execution(flow(), id).error().display(),
              "业务存储失败：执行 " + id + " 状态为 submitted_unverified，不能审批");

    page_.script.lists = {json::array({work_card("手冲新品", "published")})};
    EXPECT_EQ(resumed(id),
              R"({"executionId":")" + id +
                  R"(","decision":{"verified":"平台回读到对应作品"},)"
                  R"("status":"verified","steps":["requested","approved","submitted"]})");
    EXPECT_EQ(receipts(id),
              Rows{"7301||published|抖音作品管理页回读到《手冲新品》且状态已发布：workId=7301"});
    // The read-back verified the execution without a second submit.
    EXPECT_EQ(douyin_.submits(), 1);
}

TEST_F(ResumeTest, ATakeoverDuringTheReadBackStands) {
    for (const std::string card_status : {"published", "reviewing"}) {
        SCOPED_TRACE(card_status);
        const auto execution = submitted("dy-1", "手冲新品 " + card_status);
        const std::string& id = execution.execution_id;
        const Rows receipts_before = receipts(id);
        page_.script.lists = {json::array({work_card("手冲新品 " + card_status, card_status)})};
        // The takeover lands while the page is being read. ASSERT inside the lambda returns only
        // from the lambda.
        adapter_->during = [&] { ASSERT_TRUE(takeover_execution(flow(), id, "店主")); };

        // After the read-back the flow finds the takeover and answers alreadyTerminal, writing
        // nothing, whether the card was found or not.
        EXPECT_EQ(resumed(id),
                  R"({"executionId":")" + id +
                      R"(","decision":{"alreadyTerminal":"takeover"},)"
                      R"("status":"takeover","steps":["requested","approved","submitted"]})");

        // Cleared because the lambda captures this iteration's id by reference.
        adapter_->during = nullptr;
        const auto stored = this->execution(id);
        EXPECT_EQ(stored.status, "takeover");
        EXPECT_EQ(stored.error, std::nullopt);
        EXPECT_EQ(receipts(id), receipts_before);
        EXPECT_EQ(approve_publish_execution(flow(), id).error().display(),
                  "业务存储失败：执行 " + id + " 状态为 takeover，不能审批");
    }
}

TEST_F(ResumeTest, OverlappingResumptionsOfAVerifiedWorkWriteOneReceipt) {
    const auto execution = submitted();
    const std::string& id = execution.execution_id;
    const Rows approval_receipt = receipts(id);
    page_.script.lists = {json::array({work_card("手冲新品", "published")})};
    // The first read-back goes on only once the second resumption waits for it.
    adapter_->during = [&] {
        // Two users of the execution lock mean the second resumption is waiting on this one.
        EXPECT_TRUE(eventually([&] { return flow().execution_locks().users(id) == 2; }));
    };

    std::vector<std::string> answers(2);
    std::thread first([&] { answers[0] = resumed(id); });
    std::thread second([&] { answers[1] = resumed(id); });
    first.join();
    second.join();

    // Thread order is unknown; sorting puts the alreadyTerminal answer first, so the two answers
    // compare in a fixed order.
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers,
              (std::vector<std::string>{
                  R"({"executionId":")" + id +
                      R"(","decision":{"alreadyTerminal":"verified"},)"
                      R"("status":"verified","steps":["requested","approved","submitted"]})",
                  R"({"executionId":")" + id +
                      R"(","decision":{"verified":"平台回读到对应作品"},)"
                      R"("status":"verified","steps":["requested","approved","submitted"]})",
              }));
    Rows expected = approval_receipt;
    expected.push_back("7301||published|抖音作品管理页回读到《手冲新品》且状态已发布：workId=7301");
    EXPECT_EQ(receipts(id), expected);
    // The second resumption found the execution verified and made no read-back, so only one
    // receipt was added.
    EXPECT_EQ(adapter_->calls().size(), 1u);
}

}  // namespace
}  // namespace veltrim::host::testing
