/*
 * Tests open_publish_flow by itself. It must create a missing nested data folder holding both
 * database files, the seeded accounts and a single publish tool. Reopening must leave rows and
 * tables as they were, an older runs table must gain its newer columns, and execution titles must
 * be filled in for earlier executions. When a step fails, opening must answer that step's own
 * text. Most tests open with no platform entries, since none of them publishes.
 */
#include <fstream>

#include "publish_fixture.hpp"

namespace veltrim::host::testing {
namespace {

// Opens with empty PlatformEntries, because these tests never call a platform.
std::expected<std::shared_ptr<const PublishFlow>, std::string> open(
    const std::filesystem::path& data_dir) {
    return open_publish_flow(data_dir, PlatformEntries{});
}

TEST(OpenPublishFlow, CreatesAMissingDataFolderWithBothDatabasesAndTheOneTool) {
    veltrim::testing::TempDir dir("host-flow");
    const auto data_dir = dir / "nested" / "VeltrimMedia";

    auto flow = open(data_dir);

    ASSERT_TRUE(flow) << flow.error();
    EXPECT_EQ((*flow)->data_dir(), data_dir);
    EXPECT_TRUE(std::filesystem::is_regular_file(data_dir / "app.db"));
    EXPECT_TRUE(std::filesystem::is_regular_file(data_dir / "harness.db"));
    // Four accounts are seeded in rowid order: the two xhs accounts first, then the two dy
    // accounts.
    EXPECT_EQ(rows(data_dir / "app.db", "SELECT id FROM accounts ORDER BY rowid"),
              (Rows{"xhs-main", "xhs-staff", "dy-1", "dy-2"}));
    const auto& tools = (*flow)->executor().tools();
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools.front()->name(), "media.content.publish");
    const auto* tool = dynamic_cast<const media_tools::ContentPublishTool*>(tools.front().get());
    ASSERT_NE(tool, nullptr);
    // The tool's bridge location must be the one derived from this data folder.
    EXPECT_EQ(tool->bridge_location(), platform_runtime::bridge_paths_for_data_dir(data_dir));
}

TEST(OpenPublishFlow, OpeningAgainLeavesTheRowsOfBothFilesAsTheyWere) {
    veltrim::testing::TempDir dir("host-flow");
    const auto data_dir = dir / "VeltrimMedia";
    {
        // The first flow is released at the end of the block before the mode is compared.
        // Reopening must keep the changed mode rather than seed the accounts again.
        auto first = open(data_dir);
        ASSERT_TRUE(first) << first.error();
        exec(data_dir / "app.db", "UPDATE accounts SET mode = '只做内容' WHERE id = 'dy-1'");
    }
    // The snapshot covers account modes, project names and the table names in harness.db.
    const auto snapshot = [&] {
        Rows all = rows(data_dir / "app.db", "SELECT id, mode FROM accounts ORDER BY rowid");
        for (auto& row : rows(data_dir / "app.db", "SELECT id, name FROM projects"))
            all.push_back(row);
        for (auto& row :
             rows(data_dir / "harness.db", "SELECT name FROM sqlite_master ORDER BY name")) {
            all.push_back(row);
        }
        return all;
    };
    const Rows before = snapshot();

    auto second = open(data_dir);

    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(snapshot(), before);
}

TEST(OpenPublishFlow, MigratesAnOlderRunLedger) {
    veltrim::testing::TempDir dir("host-flow");
    const auto data_dir = dir / "VeltrimMedia";
    std::filesystem::create_directories(data_dir);
    // A runs table without parent_run_id and tool_policy. Opening must add both columns.
    exec(data_dir / "harness.db",
         "CREATE TABLE runs (run_id TEXT PRIMARY KEY, idempotency_key TEXT NOT NULL UNIQUE, "
         "agent_id TEXT NOT NULL, "
         "status TEXT NOT NULL, input TEXT NOT NULL, output TEXT, attempt INTEGER NOT NULL DEFAULT "
         "1, "
         "rev INTEGER NOT NULL DEFAULT 1, schema_version INTEGER NOT NULL, created_at TEXT NOT "
         "NULL, "
         "updated_at TEXT NOT NULL)");

    auto flow = open(data_dir);

    ASSERT_TRUE(flow) << flow.error();
    EXPECT_EQ(rows(data_dir / "harness.db",
                   "SELECT name FROM pragma_table_info('runs') WHERE name IN ('parent_run_id', "
                   "'tool_policy')"),
              (Rows{"parent_run_id", "tool_policy"}));
}

// Executions written before the titles were kept get theirs when the flow opens: the
// title their frozen call publishes, else (no call in the run ledger) their
// content's as it stands.
TEST_F(PublishTest, OpeningGivesEarlierExecutionsTheTitleTheirCallPublishes) {
    const std::string first = request(save("dy-1", "本周新品").id).execution_id;
    const auto renamed = save("dy-1", "冷萃上新");
    const std::string second = request(renamed.id).execution_id;
    const auto lost = save("xhs-main", "春日笔记");
    const std::string third = request(lost.id).execution_id;
    save("dy-1", "冷萃上新（改）", {"a1.png", "a2.png"}, renamed.id);
    save("xhs-main", "春日笔记（改）", {"a1.png", "a2.png"}, lost.id);
    // Pointing the third execution at an intent that is not in the ledger leaves it no frozen
    // call. Deleting every title makes opening fill them all in.
    exec(app_db(), "UPDATE executions SET intent_id = 'int_gone' WHERE id = '" + third + "'");
    exec(app_db(), "DELETE FROM execution_titles");

    ASSERT_TRUE(open_publish_flow(data_dir(), PlatformEntries{}));

    // The first two keep the title requested, although the second's content was renamed later. The
    // third falls back to its content's current title.
    const Rows titled = {first + "|dy-1|本周新品|0", second + "|dy-1|冷萃上新|0",
                         third + "|xhs-main|春日笔记（改）|0"};
    const std::string sql =
        "SELECT execution_id, account_id, title, holds_work FROM execution_titles ORDER BY rowid";
    EXPECT_EQ(app(sql), titled);
    // Opening a second time must leave the filled-in titles as they are.
    ASSERT_TRUE(open_publish_flow(data_dir(), PlatformEntries{}));
    EXPECT_EQ(app(sql), titled);
}

TEST(OpenPublishFlow, AnswersTheFailureTextOfTheStepThatFailed) {
    veltrim::testing::TempDir dir("host-flow");
    const auto write = [](const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    };

    // The data folder's name is taken by a file.
    write(dir / "taken", "");
    EXPECT_EQ(open(dir / "taken").error(),
              "业务存储失败：" + std::make_error_code(std::errc::not_a_directory).message());

    // "app.db" is a folder.
    std::filesystem::create_directories(dir / "app-folder" / "app.db");
    EXPECT_EQ(open(dir / "app-folder").error(),
              "业务存储失败：媒体事实表读写失败：error returned from database: (code: 14) unable "
              "to open database file");

    // "harness.db" is not a database.
    write(dir / "garbage" / "harness.db", std::string(4096, 'x'));
    // A 4096-byte file of 'x' fails on the harness database with SQLite code 26. The text has only
    // the English storage-failure prefix, unlike the app.db failure above.
    EXPECT_EQ(open(dir / "garbage").error(),
              "storage failure: error returned from database: (code: 26) file is not a database");
}

}  // namespace
}  // namespace veltrim::host::testing
