// What reaches the disk, and when, through the host process: the loopback test server
// with a preloaded trace of its file-system calls (tests/support/io_trace), the stand-in
// runtime writing the platform's submit into the same trace.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "test_server_process.hpp"
#include "veltrim/testing/fake_runtime.hpp"

namespace veltrim::host::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class Durability : public ::testing::Test {
  protected:
    void SetUp() override {
        veltrim::testing::install_fake_runtime(data_dir());
        fs::create_directories(data_dir() / "assets");
        std::ofstream(data_dir() / "assets" / "clip.mp4", std::ios::binary) << std::string(
            "\0\0\0\x18"
            "ftypisom",
            12);
        std::string asan =
            std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
        std::map<std::string, std::string> variables = more_variables();
        variables["LD_PRELOAD"] = VELTRIM_IO_TRACE_LIBRARY + more_preloaded();
        variables["VELTRIM_IO_TRACE"] = trace_file().string();
        // A sanitizer build wants its runtime loaded first; the preloaded ones have none.
        variables["ASAN_OPTIONS"] = asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0";
        server_ = std::make_unique<ServerProcess>(
            temp_.path(), std::vector<std::string>{"--port", "0", "--pauses", "none"},
            std::move(variables));
        port_ = server_->listening_port();
        ASSERT_NE(port_, 0);
    }

    // Libraries preloaded after the trace (each beginning with ":"), which then sees
    // only the calls they let through, and the variables they read.
    virtual std::string more_preloaded() const { return ""; }
    virtual std::map<std::string, std::string> more_variables() const { return {}; }

    fs::path data_dir() const { return temp_ / "VeltrimMedia"; }
    fs::path trace_file() const { return temp_ / "io-trace.txt"; }
    // Paths as the trace writes them: folders resolved.
    std::string real(const fs::path& path) const {
        return (fs::canonical(path.parent_path()) / path.filename()).string();
    }

    json answered(const std::string& command, const json& args) {
        const auto reply = json::parse(
            post(port_, "/__invoke", json{{"cmd", command}, {"args", args}}.dump()).body, nullptr,
            false);
        EXPECT_TRUE(reply.is_object() && reply.value("ok", false)) << reply.dump();
        return json::parse(reply.value("body", "null"), nullptr, false);
    }

    std::vector<std::string> trace() const {
        std::vector<std::string> lines;
        std::ifstream in(trace_file());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    veltrim::testing::TempDir temp_{"durability"};
    std::unique_ptr<ServerProcess> server_;
    std::uint16_t port_ = 0;
};

json completed(json value) {
    return {{"result", {{"result", std::move(value)}}}};
}

// A power cut right after a commit must not take it back: SQLite ends a commit by
// deleting the rollback journal, and until the folder is synced the journal can come
// back and roll the commit back. The submit mark is the commit the platform's click
// relies on, milliseconds later.
TEST_F(Durability,
       EveryCommitSyncsItsFolderAfterTheJournalGoesAndTheMarkIsOnTheDiskBeforeTheClick) {
    veltrim::testing::write_fake_scenario(
        data_dir() / "accounts" / "dy-1" / "session",
        {{"browser_snapshot",
          {{"result",
            {{"snapshot",
              "[@e7] input[text] \"标题\"\n[@e9] div[textbox] \"\"\n[@e20] button \"发布\""}}}}},
         {"browser_evaluate",
          {completed(true), completed({{"status", "assigned_unverified"}, {"count", 1}}),
           completed(""),
           completed({{{"work_id", "7301"},
                       {"work_url", nullptr},
                       {"title", "手冲新品"},
                       {"video_count", 1},
                       {"status", "published"},
                       {"published_at", nullptr}}})}}});
    const json content = answered(
        "save_content", {{"edit",
                          {{"accountId", "dy-1"},
                           {"format", "视频"},
                           {"title", "手冲新品"},
                           {"body", "到店第二杯半价"},
                           {"script", ""},
                           {"scheduledTime", ""},
                           {"assets", json::array({{{"id", "clip.mp4"}, {"kind", "video"}}})}}}});
    const json requested = answered("request_publish", {{"contentId", content.value("id", "")}});
    const json approved =
        answered("approve_publish", {{"executionId", requested.value("executionId", "")}});
    EXPECT_EQ(approved.value("workId", json()), "7301");

    const auto lines = trace();
    const std::string folder_synced = "sync dir " + fs::canonical(data_dir()).string();
    const auto click = std::ranges::find(lines, "submit browser_click");
    ASSERT_TRUE(click != lines.end()) << "the stand-in saw no click";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "submit browser_click"), 1);

    for (const char* database : {"app.db", "harness.db"}) {
        const std::string journal_gone =
            "unlink " + real(data_dir() / (std::string(database) + "-journal"));
        const auto commits = std::count(lines.begin(), lines.end(), journal_gone);
        EXPECT_GT(commits, 0) << database;
        // SQLite lets the next writer of a file in only after a commit has ended, so
        // the folder's sync comes before the journal goes again.
        for (auto gone = std::ranges::find(lines, journal_gone); gone != lines.end();) {
            const auto next = std::find(gone + 1, lines.end(), journal_gone);
            EXPECT_TRUE(std::find(gone + 1, next, folder_synced) != next)
                << database << ": the folder is not synced after the commit at line "
                << (gone - lines.begin() + 1);
            gone = next;
        }
    }
    // The submit mark is app.db's last commit before the click: it is on the disk then.
    const std::string app_journal_gone = "unlink " + real(data_dir() / "app.db-journal");
    const auto mark = std::find(std::make_reverse_iterator(click), lines.rend(), app_journal_gone);
    ASSERT_TRUE(mark != lines.rend());
    EXPECT_TRUE(std::find(mark.base(), click, folder_synced) != click)
        << "the mark is not on the disk before the click";
}

// An imported file is complete on the disk before it has its name, and the name
// before the import answers.
TEST_F(Durability, AnImportedFileIsSyncedBeforeItIsNamedAndItsFolderBeforeTheAnswer) {
    const json stored =
        answered("save_asset", {{"name", "门店.png"}, {"bytesBase64", "iVBORw0KGgoAAA=="}});
    const std::string id = stored.value("id", "");
    ASSERT_FALSE(id.empty());

    const auto lines = trace();
    const std::string assets = fs::canonical(data_dir() / "assets").string();
    const auto named = std::ranges::find_if(lines, [&](const std::string& line) {
        return line.starts_with("link " + assets + "/.import-") &&
               line.ends_with(".part " + assets + "/" + id);
    });
    ASSERT_TRUE(named != lines.end()) << "the file is named by a link of its hidden part";
    const std::string part = named->substr(5, named->find(' ', 5) - 5);
    EXPECT_TRUE(std::find(lines.begin(), named, "sync file " + part) != named)
        << "synced before it is named";
    const auto removed = std::find(named, lines.end(), "unlink " + part);
    ASSERT_TRUE(removed != lines.end());
    EXPECT_TRUE(std::find(removed, lines.end(), "sync dir " + assets) != lines.end())
        << "the folder synced after";
}

// The same on a file system with neither hard links nor rename flags (many FUSE and
// network mounts; tests/support/no_hard_links stands in for one): the file is moved
// over a name reserved for it, and still only once it is complete on the disk.
class DurabilityWithoutHardLinks : public Durability {
  protected:
    std::string more_preloaded() const override {
        return std::string(":") + VELTRIM_NO_HARD_LINKS_LIBRARY;
    }
    std::map<std::string, std::string> more_variables() const override {
        return {{"VELTRIM_NO_HARD_LINKS", data_dir().string()}};
    }
};

TEST_F(DurabilityWithoutHardLinks,
       AnImportedFileIsSyncedBeforeItIsMovedToItsNameAndItsFolderAfter) {
    const json stored =
        answered("save_asset", {{"name", "门店.png"}, {"bytesBase64", "iVBORw0KGgoAAA=="}});
    const std::string id = stored.value("id", "");
    ASSERT_FALSE(id.empty());

    const auto lines = trace();
    const std::string assets = fs::canonical(data_dir() / "assets").string();
    EXPECT_TRUE(std::ranges::none_of(
        lines, [](const std::string& line) { return line.starts_with("link "); }));
    const auto named = std::ranges::find_if(lines, [&](const std::string& line) {
        return line.starts_with("rename " + assets + "/.import-") &&
               line.ends_with(".part " + assets + "/" + id);
    });
    ASSERT_TRUE(named != lines.end()) << "the file is named by a move of its hidden part";
    const std::string part = named->substr(7, named->find(' ', 7) - 7);
    EXPECT_TRUE(std::find(lines.begin(), named, "sync file " + part) != named)
        << "synced before it is named";
    EXPECT_TRUE(std::find(named, lines.end(), "sync dir " + assets) != lines.end())
        << "the folder synced after";
}

}  // namespace
}  // namespace veltrim::host::testing
