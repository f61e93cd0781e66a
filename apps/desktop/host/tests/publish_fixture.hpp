#pragma once

// A publish flow on a temporary data folder whose two platforms are scripted
// fakes, with raw SQL access to both database files for arranging rows and
// reading back exactly what was stored.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "veltrim/host/assets/asset_paths.hpp"
#include "veltrim/host/publish/publish_steps.hpp"
#include "veltrim/testing/sql_rows.hpp"
#include "veltrim/testing/temp_dir.hpp"

extern char** environ;

namespace veltrim::host::testing {

using agent_harness::HarnessError;
using nlohmann::json;
using Rows = std::vector<std::string>;

// The test's own connections wait for the host's commits; only a hang stops them.
inline constexpr int kBusyTimeoutMs =
    static_cast<int>(std::chrono::milliseconds(veltrim::testing::hang_deadline).count());

// Every row of `sql` as its columns joined by "|", NULL written as "NULL".
inline Rows rows(const std::filesystem::path& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    EXPECT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    Rows out = veltrim::testing::sql_rows(handle, sql);
    sqlite3_close(handle);
    return out;
}

inline void exec(const std::filesystem::path& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    char* message = nullptr;
    const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message);
    const std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(handle);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
}

// A platform's publish flow, scripted: it answers whatever it was told before the
// call and remembers every call. Like a real flow it asks the submit mark right
// before "submitting", that is unless its answer is a failure before the submit,
// and fails without submitting when the mark is refused. While held it keeps its
// callers waiting until released: by default once the mark is made (the platform
// has the work), with hold(true) before the mark.
class FakePlatform {
  public:
    using Answer = std::expected<PublisherOutput, HarnessError>;

    void answer(Answer next) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(next);
    }
    void hold(bool before_mark = false) {
        std::lock_guard lock(mutex_);
        held_ = true;
        hold_before_mark_ = before_mark;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

    PlatformEntry entry() {
        return [this](const PublisherConfig& config, const json& args, SubmitMark& mark,
                      const ReadBackGuard& guard) { return call(config, args, mark, guard); };
    }

    // How many submissions the mark let through.
    int submits() const {
        std::lock_guard lock(mutex_);
        return submits_;
    }

    int calls() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(args_.size());
    }
    int in_flight() const {
        std::lock_guard lock(mutex_);
        return in_flight_;
    }
    int max_in_flight() const {
        std::lock_guard lock(mutex_);
        return max_in_flight_;
    }
    std::vector<json> args() const {
        std::lock_guard lock(mutex_);
        return args_;
    }
    std::vector<PublisherConfig> configs() const {
        std::lock_guard lock(mutex_);
        return configs_;
    }
    // For each call, which of the work ids the tests use its guard said, while the call
    // ran, another publication's receipt holds.
    std::vector<std::set<std::string>> claimed() const {
        std::lock_guard lock(mutex_);
        return claimed_;
    }
    // What each call's read-back was told to weigh the listed works by.
    std::vector<ReadBackGuard> guards() const {
        std::lock_guard lock(mutex_);
        return guards_;
    }

  private:
    Answer call(const PublisherConfig& config, const json& args, SubmitMark& mark,
                const ReadBackGuard& guard) {
        std::unique_lock lock(mutex_);
        configs_.push_back(config);
        guards_.push_back(guard);
        std::set<std::string> claimed;
        for (const char* work_id : {"64aa01", "7100000", "7301"}) {
            if (guard.claimed(work_id)) claimed.insert(work_id);
        }
        claimed_.push_back(std::move(claimed));
        args_.push_back(args);
        max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
        const Answer answer = answer_;
        const auto leave = [&](Answer out) {
            --in_flight_;
            return out;
        };
        if (hold_before_mark_) changed_.wait(lock, [&] { return !held_; });
        if (answer || answer.error().after_submit) {
            lock.unlock();
            const auto marked = mark.mark_submitted();
            lock.lock();
            if (!marked) {
                return leave(std::unexpected(HarnessError::invalid_request(
                    std::string(platform_runtime::submit_unrecorded) + ": " + marked.error())));
            }
            ++submits_;
        }
        changed_.wait(lock, [&] { return !held_; });
        return leave(answer);
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Answer answer_ = PublisherOutput{"verified", "work-1"};
    bool held_ = false;
    bool hold_before_mark_ = false;
    int submits_ = 0;
    int in_flight_ = 0;
    int max_in_flight_ = 0;
    std::vector<json> args_;
    std::vector<PublisherConfig> configs_;
    std::vector<ReadBackGuard> guards_;
    std::vector<std::set<std::string>> claimed_;
};

// Another process holding a database file in a write transaction until released, and
// at most until the hang deadline.
class WriteLockHolder {
  public:
    explicit WriteLockHolder(const std::filesystem::path& db) {
        const std::string script =
            "import select, sqlite3, sys\n"
            "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
            "db.execute('BEGIN IMMEDIATE')\n"
            "print('held', flush=True)\n"
            "select.select([sys.stdin], [], [], " +
            std::to_string(std::chrono::seconds(veltrim::testing::hang_deadline).count()) +
            ")\n"
            "db.execute('COMMIT')\n";
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::string program = "/usr/bin/python3", flag = "-c", code = script, file = db.string();
        char* argv[] = {program.data(), flag.data(), code.data(), file.data(), nullptr};
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        if (spawned != 0) throw std::runtime_error("python3 cannot be started");
        std::string said;
        char c;
        pollfd watched{out[0], POLLIN, 0};
        while (said != "held\n" && ::poll(&watched, 1, kBusyTimeoutMs) > 0 &&
               ::read(out[0], &c, 1) == 1)
            said.push_back(c);
        ::close(out[0]);
        if (said != "held\n") throw std::runtime_error("the write lock was not taken");
    }

    ~WriteLockHolder() { release(); }

    void release() {
        if (pid_ <= 0) return;
        ::close(stdin_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

class PublishTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened =
            open_publish_flow(data_dir(), PlatformEntries{douyin_.entry(), xiaohongshu_.entry()});
        ASSERT_TRUE(opened) << opened.error();
        flow_ = std::move(*opened);
    }

    std::filesystem::path data_dir() const { return dir_ / "VeltrimMedia"; }
    std::filesystem::path app_db() const { return data_dir() / "app.db"; }
    std::filesystem::path harness_db() const { return data_dir() / "harness.db"; }
    const PublishFlow& flow() const { return *flow_; }

    Rows app(const std::string& sql) const { return rows(app_db(), sql); }
    Rows ledger(const std::string& sql) const { return rows(harness_db(), sql); }

    // Saves (or, with an id, changes) a content and answers it as stored.
    media_store::Content save(std::string account_id, std::string title,
                              std::vector<std::string> asset_ids = {"a1.png", "a2.png"},
                              std::optional<std::string> id = std::nullopt,
                              std::string script = "开场镜头") {
        media_store::ContentEdit edit{
            std::move(id),     std::move(account_id), "视频", std::move(title), "到店第二杯半价",
            std::move(script), "2024-06-01 18:30",    {}};
        for (auto& asset_id : asset_ids) {
            store_file_of(asset_id);
            edit.assets.push_back({std::move(asset_id), "image"});
        }
        auto saved = flow().store().upsert_content_with_assets(edit);
        EXPECT_TRUE(saved) << saved.error().display();
        return saved ? *saved : media_store::Content{};
    }

    // A request publishes only what the data folder holds: every asset id saved here has
    // a file in it, as after an import.
    void store_file_of(const std::string& asset_id) const {
        const auto file = stored_asset_path(data_dir(), asset_id);
        if (!file) return;
        std::filesystem::create_directories(file->parent_path());
        std::ofstream(*file) << asset_id;
    }

    PublishRequestOutcome request(const std::string& content_id) {
        auto outcome = request_publish_execution(flow(), content_id);
        EXPECT_TRUE(outcome) << outcome.error().display();
        return outcome ? *outcome : PublishRequestOutcome{};
    }

    // A content of `account_id` requested for publication.
    PublishRequestOutcome requested(const std::string& account_id = "dy-1",
                                    const std::string& title = "手冲新品") {
        return request(save(account_id, title).id);
    }

    media_store::Execution execution(const std::string& id) const {
        auto loaded = flow().store().get_execution(id);
        EXPECT_TRUE(loaded) << loaded.error().display();
        return loaded ? *loaded : media_store::Execution{};
    }

    std::string approval_status(const std::string& approval_id) const {
        const Rows found =
            ledger("SELECT status FROM approvals WHERE approval_id = '" + approval_id + "'");
        return found.empty() ? "" : found.front();
    }

    // Row counts of the tables a publish step writes, to show that one wrote nothing.
    Rows written() const {
        Rows counts = ledger(
            "SELECT (SELECT COUNT(*) FROM runs), (SELECT COUNT(*) FROM tool_intents), "
            "(SELECT COUNT(*) FROM approvals), (SELECT COUNT(*) FROM events), "
            "(SELECT group_concat(status) FROM (SELECT status FROM approvals ORDER BY rowid)), "
            "(SELECT group_concat(status) FROM (SELECT status FROM tool_intents ORDER BY rowid))");
        for (auto& row : app("SELECT id, status, steps, error, takeover_by, updated_at FROM "
                             "executions ORDER BY rowid")) {
            counts.push_back(row);
        }
        counts.push_back(app("SELECT COUNT(*) FROM receipts").front());
        return counts;
    }

    veltrim::testing::TempDir dir_{"host-publish"};
    FakePlatform douyin_;
    FakePlatform xiaohongshu_;
    std::shared_ptr<const PublishFlow> flow_;
};

}  // namespace veltrim::host::testing
