/*
 * Checks how the host core starts: choosing the data folder from environment variables, creating
 * it, taking a lock on it, and opening the workbench store and the publish flow's two stores. Each
 * test builds an environment with environment_of and hands it to data_dir_from, claim_data_folder
 * or start_host_core, which give either a value or a StartupFailure made of a fixed heading and a
 * cause. A started AppState holds its folder, so a test that starts twice on one folder resets the
 * first state before the next start. message_line renders a failure as the heading, a colon and
 * the quoted cause.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "host_fixture.hpp"

using namespace veltrim::host;
using namespace veltrim::host::testing;
namespace fs = std::filesystem;

// The cases fix the order of precedence: LOCALAPPDATA wins even when XDG_DATA_HOME and HOME are
// set, then XDG_DATA_HOME, then HOME with .local/share appended.
TEST(DataFolder, FromTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> variables;
        fs::path expected;
    };
    // An empty XDG_DATA_HOME is skipped and falls through to HOME, while an empty LOCALAPPDATA is
    // taken as it is, giving a relative path.
    const std::vector<Case> cases = {
        {{{"LOCALAPPDATA", "/data/local"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/me"}},
         "/data/local/VeltrimMedia"},
        // Present but empty: relative to the working folder, as on the program's home platform.
        {{{"LOCALAPPDATA", ""}, {"HOME", "/home/me"}}, "VeltrimMedia"},
        {{{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/me"}}, "/xdg/VeltrimMedia"},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/me"}}, "/home/me/.local/share/VeltrimMedia"},
        {{{"HOME", "/home/me"}}, "/home/me/.local/share/VeltrimMedia"},
    };
    for (const Case& c : cases) {
        const auto data_dir = data_dir_from(environment_of(c.variables));
        // Streaming the expected path names the failing case, since the loop shares one test.
        ASSERT_TRUE(data_dir.has_value()) << c.expected;
        EXPECT_EQ(*data_dir, c.expected);
    }
}

// Both an empty environment and one whose HOME and XDG_DATA_HOME are empty strings end in the same
// failure, whose cause names LOCALAPPDATA.
TEST(StartUp, WithoutAnyDataFolderVariableStopsWithTheFixedTextAndCause) {
    for (const auto& variables : std::vector<std::map<std::string, std::string>>{
             {}, {{"HOME", ""}, {"XDG_DATA_HOME", ""}}}) {
        const auto started = start_host_core(environment_of(variables));
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(),
                  (StartupFailure{"无法确定用户数据目录", "无法确定 LOCALAPPDATA 目录"}));
        // The cause is quoted in the message line, so the whole report is one line.
        EXPECT_EQ(started.error().message_line(),
                  R"(无法确定用户数据目录: "无法确定 LOCALAPPDATA 目录")");
    }
}

// Three missing levels below the temporary folder prove that start-up creates parents, not just
// the last folder.
TEST(StartUp, CreatesAMissingDataFolderWithItsParentsBeforeOpeningTheStore) {
    const veltrim::testing::TempDir temp("startup");
    const fs::path local = temp / "no" / "such" / "folder";
    auto started = start_host_core(environment_of({{"LOCALAPPDATA", local.string()}}));
    ASSERT_TRUE(started.has_value()) << started.error().message_line();
    EXPECT_EQ((*started)->data_dir, local / "VeltrimMedia");
    // Both database files exist right after start-up, before any command has written to them.
    EXPECT_TRUE(fs::is_regular_file(local / "VeltrimMedia" / "app.db"));
    EXPECT_TRUE(fs::is_regular_file(local / "VeltrimMedia" / "harness.db"));
    EXPECT_NE((*started)->publish, nullptr);

    // The next start on the same folder keeps what is there.
    ASSERT_TRUE((*started)->store.update_account_mode("dy-1", "每篇确认").has_value());
    // Resetting the pointer destroys the first AppState, releasing its folder so the second start
    // on the same path can proceed.
    started->reset();
    const auto again = start_host_core(environment_of({{"LOCALAPPDATA", local.string()}}));
    ASSERT_TRUE(again.has_value()) << again.error().message_line();
    // The mode written before the restart is read back, so a second start opens the existing
    // app.db rather than replacing it.
    EXPECT_EQ((*again)->store.load_workbench_snapshot()->accounts[2].mode, "每篇确认");
}

// One program per data folder: a start on a folder that a running host holds stops
// before it opens anything there; a start on another folder is a host of its own.
TEST(StartUp, AFolderAnotherHostHoldsStopsTheStartUntilItLetsGo) {
    // Each start gets its own base folder below the same temporary folder; "one" and "two" make
    // separate data folders.
    const veltrim::testing::TempDir temp("startup");
    const auto on = [&](const std::string& local) {
        return environment_of({{"LOCALAPPDATA", (temp / local).string()}});
    };
    auto first = start_host_core(on("one"));
    ASSERT_TRUE(first.has_value()) << first.error().message_line();
    ASSERT_TRUE((*first)->store.update_account_mode("dy-1", "每篇确认").has_value());
    // The write time taken after a real update is the baseline that shows the refused start below
    // did not touch app.db.
    const auto before = fs::last_write_time(temp / "one" / "VeltrimMedia" / "app.db");

    const auto second = start_host_core(on("one"));
    ASSERT_FALSE(second.has_value());
    // The refusal's cause is the held data folder's full path.
    EXPECT_EQ(second.error(), (StartupFailure{"数据目录已被另一个栖禾掌柜占用",
                                              (temp / "one" / "VeltrimMedia").string()}));
    EXPECT_EQ(fs::last_write_time(temp / "one" / "VeltrimMedia" / "app.db"), before);
    // claim_data_folder alone succeeds on a held folder but leaves lock null; handing that claim
    // to start_host_core gives the same refusal as starting from the environment.
    const auto claimed = claim_data_folder(on("one"));
    ASSERT_TRUE(claimed.has_value());
    EXPECT_EQ(claimed->lock, nullptr) << "held by the first";
    EXPECT_EQ(start_host_core(*claimed).error(), second.error());

    // A different base folder has its own lock, so it starts while the first host still runs.
    const auto elsewhere = start_host_core(on("two"));
    EXPECT_TRUE(elsewhere.has_value()) << elsewhere.error().message_line();

    // Only after the first host is released does a start on "one" succeed, and it sees the earlier
    // update.
    first->reset();
    const auto next = start_host_core(on("one"));
    ASSERT_TRUE(next.has_value()) << next.error().message_line();
    EXPECT_EQ((*next)->store.load_workbench_snapshot()->accounts[2].mode, "每篇确认");
}

// A directory placed where the lock file goes makes opening the lock fail; the cause carries the
// system's text after "cannot open" and the path.
TEST(StartUp, AFolderWhoseLockCannotBeTakenStopsWithTheSystemsReason) {
    const veltrim::testing::TempDir temp("startup");
    const fs::path lock = temp / "VeltrimMedia" / "com.veltrim.media-sim";
    fs::create_directories(lock);
    const auto started = start_host_core(environment_of({{"LOCALAPPDATA", temp.path().string()}}));
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), (StartupFailure{"无法锁定数据目录", "cannot open " + lock.string() +
                                                                       ": Is a directory"}));
    // No app.db appears, so the lock is attempted before the store is opened.
    EXPECT_FALSE(fs::exists(temp / "VeltrimMedia" / "app.db"));
}

// A commit is on the disk once it returns, on every connection of every pool: the
// workbench's own on "app.db", and the publish flow's on "app.db" and "harness.db".
TEST(StartUp, EveryConnectionOfEveryPoolCommitsDurably) {
    // The loop covers three pools: the workbench store's, and the publish flow's store and ledger.
    const veltrim::testing::TempDir temp("startup");
    const auto started = start_host_core(environment_of({{"LOCALAPPDATA", temp.path().string()}}));
    ASSERT_TRUE(started.has_value()) << started.error().message_line();
    const AppState& state = **started;
    for (const auto& pool :
         {state.store.pool(), state.publish->store().pool(), state.publish->ledger().pool()}) {
        // Keeping each lease alive while acquiring the next stops the pool from handing back one
        // connection four times, so four distinct connections are checked per pool.
        std::vector<veltrim::sqlite_pool::PooledConnection> leases;
        for (int i = 0; i < 4; ++i) {
            auto lease = pool->acquire();
            ASSERT_TRUE(lease.has_value()) << lease.error().text();
            auto mode = (*lease)->prepare("PRAGMA synchronous");
            ASSERT_TRUE(mode.has_value() && mode->step().value_or(false));
            // A missing column or failed read becomes -1, which fails the comparison rather than
            // passing silently.
            EXPECT_EQ(mode->int64("synchronous").value_or(-1), 3) << "EXTRA on connection " << i;
            leases.push_back(std::move(*lease));
        }
    }
}

// Both cases fail under the same heading; only the cause differs, from the file system in the
// first and from the database layer in the second.
TEST(StartUp, AStoreThatCannotBeOpenedStopsWithItsCause) {
    const veltrim::testing::TempDir temp("startup");
    // The data folder cannot be made below a file.
    std::ofstream(temp / "file") << "";
    // Creating the data folder below a regular file fails with the operating system's "Not a
    // directory".
    auto started = start_host_core(environment_of({{"LOCALAPPDATA", (temp / "file").string()}}));
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), (StartupFailure{"打开媒体业务库失败", "Not a directory"}));

    // "app.db" is a folder.
    fs::create_directories(temp / "local" / "VeltrimMedia" / "app.db");
    // Here the folder exists but app.db is a directory, so SQLite reports code 14, unable to open
    // the database file, wrapped in the store's own prefix.
    started = start_host_core(environment_of({{"LOCALAPPDATA", (temp / "local").string()}}));
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(),
              (StartupFailure{"打开媒体业务库失败",
                              "媒体事实表读写失败：error returned from database: (code: 14) "
                              "unable to open database file"}));
}

TEST(StartUp, APublishFlowThatCannotBeOpenedStopsWithItsText) {
    const veltrim::testing::TempDir temp("startup");
    // app.db opens, but harness.db being a directory makes the publish flow fail, with its own
    // heading and a "storage failure" cause.
    fs::create_directories(temp / "VeltrimMedia" / "harness.db");
    const auto started = start_host_core(environment_of({{"LOCALAPPDATA", temp.path().string()}}));
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(),
              (StartupFailure{"打开发布审批流失败",
                              "storage failure: error returned from database: (code: 14) "
                              "unable to open database file"}));
}

// A backslash, a double quote and a newline in the cause come out escaped, so the message line
// stays a single line whatever the cause holds.
TEST(StartUp, MessageLineQuotesTheCause) {
    EXPECT_EQ((StartupFailure{"打开媒体业务库失败", "C:\\data \"x\"\n"}).message_line(),
              R"(打开媒体业务库失败: "C:\\data \"x\"\n")");
}
