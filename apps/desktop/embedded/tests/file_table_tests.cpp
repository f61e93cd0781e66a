/*
 * Checks the embedded file tables against the folders they were made from. A helper reads the
 * folders into a key-sorted map. It then requires the table to hold exactly those keys with
 * identical bytes, and the script hashes in key order, recomputed here without the build tool.
 * Further tests probe lookup misses and content types.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "veltrim/embedded/file_table.hpp"

namespace fs = std::filesystem;
using namespace veltrim::embedded;

namespace veltrim::embedded {
// Not in the shared header; declared here so the tests can reach the fixture table by this
// function name.
const FileTable& fixture_files();
}

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Independent of the build tool: LF line ends, SHA-256, standard Base64.
std::string expected_hash(const std::string& text) {
    // Drops a CR only when an LF follows it, so "a\r\nb" hashes as "a\nb" while a lone CR stays.
    std::string lf;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf.push_back(text[i]);
    }
    // The digest arrives as 64 hex characters; each pair becomes one byte, e.g. "a3" is 163,
    // before Base64 encoding.
    gchar* hex =
        g_compute_checksum_for_string(G_CHECKSUM_SHA256, lf.data(), static_cast<gssize>(lf.size()));
    guint8 digest[32];
    for (int i = 0; i < 32; ++i)
        digest[i] = static_cast<guint8>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    g_free(hex);
    gchar* base64 = g_base64_encode(digest, sizeof digest);
    std::string out = "'sha256-" + std::string(base64) + "'";
    g_free(base64);
    return out;
}

// Every file of the folders is in the table with its exact bytes, and every script
// has its hash, in key order.
void expect_table_matches_folders(const FileTable& table, const std::vector<fs::path>& folders) {
    // A std::map orders keys bytewise, which gives the same key order the table's hash list
    // follows.
    std::map<std::string, std::string> on_disk;
    for (const fs::path& folder : folders) {
        ASSERT_TRUE(fs::is_directory(folder)) << folder;
        for (const auto& entry :
             fs::recursive_directory_iterator(folder, fs::directory_options::none)) {
            if (entry.is_regular_file()) {
                // Named first: "/" + a temporary string draws g++ 12's false -Wrestrict at -O3.
                const std::string relative =
                    entry.path().lexically_relative(folder).generic_string();
                on_disk["/" + relative] = read_file(entry.path());
            }
        }
    }
    // Equal counts, together with every disk key being found below, mean the table holds no extra
    // files.
    ASSERT_EQ(table.files.size(), on_disk.size());
    std::vector<std::string> hashes;
    for (const auto& [key, bytes] : on_disk) {
        auto found = table.lookup(key);
        ASSERT_TRUE(found) << key;
        EXPECT_EQ(*found, bytes) << key;
        if (key.ends_with(".js")) hashes.push_back(expected_hash(bytes));
    }
    EXPECT_EQ(std::vector<std::string>(table.script_hashes.begin(), table.script_hashes.end()),
              hashes);
}

}  // namespace

TEST(FileTable, FixtureFolderRoundTripsWithScriptHashesOverLfText) {
    expect_table_matches_folders(fixture_files(), {VELTRIM_FIXTURE_DIR});
    const auto script = fixture_files().lookup("/a.js");
    ASSERT_TRUE(script);
    // The hash covers the LF text, but lookup must still return the stored bytes with their CR LF
    // intact.
    EXPECT_NE(script->find("\r\n"), std::string::npos) << "served bytes keep their CR LF";
    EXPECT_EQ(fixture_files().script_hashes.size(), 1u);
}

TEST(FileTable, UnknownKeysAnswerNothing) {
    // Only the exact key of a stored file matches: not one without its leading slash, with
    // different case, the bare root or an empty key.
    for (const char* key : {"/favicon.ico", "a.js", "/A.js", "/sub", "/", ""}) {
        EXPECT_FALSE(fixture_files().lookup(key)) << key;
    }
}

TEST(FileTable, FrontEndFolderIsEmbeddedWholeWithThePagesFilesTheBuildWrites) {
    expect_table_matches_folders(front_end_files(), {VELTRIM_UI_DIR, VELTRIM_UI_GENERATED_DIR});
    EXPECT_TRUE(front_end_files().lookup("/page/import-rules.js"));
}

TEST(FileTable, ContentTypesByExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/styles.css", "text/css; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/vendor/veltrim-workbench-ui/manifest.json", "application/json"},
        {"/assets/veltrim.png", "image/png"},
        {"/assets/veltrim.svg", "image/svg+xml"},
        {"/README", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}
