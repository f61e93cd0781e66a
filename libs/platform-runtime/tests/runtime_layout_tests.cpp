/*
 * Tests the runtime layout helpers: composing paths under a data folder, check_runtime naming the
 * first missing runtime piece, validating and creating account folders, and locating the bridge
 * script. Most tests build a real tree inside a TempDir, so the checks meet actual files, folders,
 * symlinks and blocking files rather than path strings alone. Failures are compared as full texts
 * through fmt_runtime_error, fmt_account_env_error or display(), so any wording change in those
 * formatters must be matched here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "veltrim/platform-runtime/runtime_layout.hpp"
#include "veltrim/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace veltrim::platform_runtime;
using veltrim::testing::TempDir;

namespace {

// Parent folders are made first so a deep path needs one call, and one byte is written so the
// result is a regular file with content.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// Paths are stored relative to root and sorted, so the comparison does not depend on the order in
// which the directory iterator happens to list entries.
std::vector<fs::path> tree(const fs::path& root) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        entries.push_back(fs::relative(entry, root));
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace

// Only path composition is checked here; nothing is created on disk, so these names hold whether
// or not the runtime exists.
TEST(RuntimeLayout, PathsKeepTheRuntimeOwnNames) {
    const fs::path data = "/data/VeltrimMedia";
    const fs::path root = runtime_root(data);
    EXPECT_EQ(root, "/data/VeltrimMedia/runtime");
    EXPECT_EQ(runtime_python(root), "/data/VeltrimMedia/runtime/.venv/Scripts/python.exe");
    EXPECT_EQ(runtime_chromium(root),
              "/data/VeltrimMedia/runtime/browser-cache/chromium-146.0.7680.177.5/chrome.exe");
    EXPECT_EQ(runtime_mcp_package(root),
              "/data/VeltrimMedia/runtime/.venv/Lib/site-packages/cloakbrowsermcp");
    const auto account = account_dir(data, "dy-1");
    ASSERT_TRUE(account);
    EXPECT_EQ(*account, "/data/VeltrimMedia/accounts/dy-1");
    EXPECT_EQ(profile_dir(*account), "/data/VeltrimMedia/accounts/dy-1/profile");
    EXPECT_EQ(session_dir(*account), "/data/VeltrimMedia/accounts/dy-1/session");
}

// The cases fix the order of the checks: the root must exist and be a folder, then Chromium, then
// Python, then the MCP package. Only the first missing piece is reported, as the empty-root case
// shows. The last case shows that the Python check accepts a folder at the interpreter's path, so
// it tests for existence, not for a regular file.
TEST(RuntimeLayout, CheckRuntimeNamesTheFirstMissingPiece) {
    struct Case {
        const char* label;
        std::vector<const char*> files;    // under the data folder
        std::vector<const char*> folders;  // under the data folder
        std::string expected;              // empty: the runtime is complete
    };
    const Case cases[] = {
        {"no root", {}, {}, "随包运行时目录不存在：{root}"},
        {"root is a file", {"runtime"}, {}, "随包运行时目录不存在：{root}"},
        {"empty root: Chromium named, nothing after it",
         {},
         {"runtime"},
         "运行时组件缺失：CloakBrowser Chromium"},
        {"Python missing",
         {"runtime/browser-cache/chromium-146.0.7680.177.5/chrome.exe"},
         {"runtime/.venv/Lib/site-packages/cloakbrowsermcp"},
         "运行时组件缺失：私有 Python"},
        {"automation package missing",
         {"runtime/browser-cache/chromium-146.0.7680.177.5/chrome.exe",
          "runtime/.venv/Scripts/python.exe"},
         {},
         "运行时组件缺失：CloakBrowser MCP"},
        {"complete",
         {"runtime/browser-cache/chromium-146.0.7680.177.5/chrome.exe",
          "runtime/.venv/Scripts/python.exe"},
         {"runtime/.venv/Lib/site-packages/cloakbrowsermcp"},
         ""},
        {"a folder named python.exe counts",
         {"runtime/browser-cache/chromium-146.0.7680.177.5/chrome.exe"},
         {"runtime/.venv/Scripts/python.exe", "runtime/.venv/Lib/site-packages/cloakbrowsermcp"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // Blanks, double quotes and non-ASCII characters in the data path check that the root
        // appears in the message exactly as its string, without quoting or escaping.
        const fs::path data = dir / "数据 \"引号\"";
        fs::create_directories(data);
        for (const char* file : c.files) touch(data / file);
        for (const char* folder : c.folders) fs::create_directories(data / folder);

        const auto checked = check_runtime(runtime_root(data));
        if (c.expected.empty()) {
            EXPECT_TRUE(checked);
        } else {
            ASSERT_FALSE(checked);
            std::string expected = c.expected;
            // The {root} placeholder is swapped for the real runtime root; 6 is the length of
            // "{root}".
            if (const auto at = expected.find("{root}"); at != std::string::npos) {
                expected.replace(at, 6, runtime_root(data).string());
            }
            EXPECT_EQ(fmt_runtime_error(checked.error()), expected);
        }
    }
}

// The runtime root is a directory symlink to a complete tree, and check_runtime accepts it.
// Replacing python.exe with a link to a path that does not exist then reports Python as missing,
// so existence is judged at the link's target.
TEST(RuntimeLayout, CheckRuntimeFollowsLinks) {
    TempDir dir;
    const fs::path real = dir / "real-runtime";
    touch(runtime_chromium(real));
    touch(runtime_python(real));
    fs::create_directories(runtime_mcp_package(real));
    fs::create_directories(dir / "data");
    fs::create_directory_symlink(real, runtime_root(dir / "data"));
    EXPECT_TRUE(check_runtime(runtime_root(dir / "data")));

    fs::remove(runtime_python(real));
    fs::create_symlink(dir / "nowhere", runtime_python(real));
    const auto dangling = check_runtime(runtime_root(dir / "data"));
    ASSERT_FALSE(dangling);
    EXPECT_EQ(fmt_runtime_error(dangling.error()), "运行时组件缺失：私有 Python");
}

// One call makes accounts, the account folder and exactly profile, session and tasks beneath it. A
// second call on existing folders succeeds, returns the same path and leaves their contents in
// place.
TEST(AccountDirs, CreatesProfileSessionAndTasks) {
    TempDir dir;
    const auto made = ensure_account_dirs(dir.path(), "xhs-main");
    ASSERT_TRUE(made) << fmt_account_env_error(made.error());
    EXPECT_EQ(*made, dir / "accounts" / "xhs-main");
    const std::vector<fs::path> expected = {"accounts", "accounts/xhs-main",
                                            "accounts/xhs-main/profile",
                                            "accounts/xhs-main/session", "accounts/xhs-main/tasks"};
    EXPECT_EQ(tree(dir.path()), expected);

    // Again on existing folders: fine, and nothing inside them is touched.
    touch(dir / "accounts/xhs-main/profile/Cookies");
    const auto again = ensure_account_dirs(dir.path(), "xhs-main");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, dir / "accounts" / "xhs-main");
    EXPECT_TRUE(fs::exists(dir / "accounts/xhs-main/profile/Cookies"));
}

// A file sitting where the profile folder belongs makes the first step fail with the system's
// error text. Session and tasks are never made, so the folders are created in order and the first
// failure stops the rest.
TEST(AccountDirs, StopsAtTheFirstFolderThatCannotBeMade) {
    TempDir dir;
    touch(dir / "accounts/dy-1/profile");
    const auto made = ensure_account_dirs(dir.path(), "dy-1");
    ASSERT_FALSE(made);
    EXPECT_EQ(fmt_account_env_error(made.error()), "Profile 目录操作失败：Not a directory");
    EXPECT_FALSE(fs::exists(dir / "accounts/dy-1/session"));
    EXPECT_FALSE(fs::exists(dir / "accounts/dy-1/tasks"));
}

// Refused ids cover the empty string, "." and "..", both kinds of separator, an absolute path, C0
// controls, DEL, the C1 controls U+0085 and U+009F, and an embedded NUL. Both entry points refuse
// them with the same text, and nothing at all is created.
TEST(AccountDirs, RefusesAnIdThatIsNotOnePlainFolderName) {
    const std::string refused[] = {"",
                                   ".",
                                   "..",
                                   "../../x",
                                   "a/b",
                                   "a\\b",
                                   "/etc",
                                   "dy\n1",
                                   "dy\t1",
                                   "dy\x7f",
                                   "dy\u00851",
                                   "dy\u009f",
                                   std::string("dy\0x", 4)};
    for (const auto& id : refused) {
        SCOPED_TRACE(id);
        TempDir dir;
        const auto account = account_dir(dir.path(), id);
        ASSERT_FALSE(account);
        EXPECT_EQ(account.error().display(), "账号标识不合法：" + id);

        const auto made = ensure_account_dirs(dir.path(), id);
        ASSERT_FALSE(made);
        EXPECT_EQ(fmt_account_env_error(made.error()), "账号标识不合法：" + id);
        EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing may be created for a refused id";
    }
    // A long refused id is named by its length and its start, never repeated whole.
    EXPECT_EQ(account_dir(TempDir().path(), "../" + std::string(1'000'000, 'x')).error().display(),
              "账号标识不合法：string of 1000003 bytes starting \"../xxxxxxxxxxxxx\"");
    // Dot runs other than "." and "..", a leading dot, spaces, non-ASCII text and a no-break space
    // are all accepted as plain folder names.
    for (const std::string accepted :
         {"dy-1", "xhs-店铺 主号", "...", ".hidden", "a..b", "\u00a0"}) {
        SCOPED_TRACE(accepted);
        TempDir dir;
        const auto made = ensure_account_dirs(dir.path(), accepted);
        ASSERT_TRUE(made);
        EXPECT_EQ(*made, dir / "accounts" / accepted);
    }
}

// The installed copy under runtime/scripts in the data folder wins only when it exists as a
// regular file. Otherwise the result is an absolute path whose last folders are runtime/scripts in
// the source tree. bridge_paths_for_data_dir pairs the data folder with that same lookup.
TEST(BridgeScript, InstalledScriptFirstThenTheSourceTree) {
    TempDir dir;
    const fs::path installed = dir / "runtime/scripts/browser_session.py";
    const fs::path fallback = source_runtime_scripts_dir() / "browser_session.py";
    EXPECT_TRUE(fallback.is_absolute());
    EXPECT_EQ(fallback.parent_path().filename(), "scripts");
    EXPECT_EQ(fallback.parent_path().parent_path().filename(), "runtime");

    EXPECT_EQ(locate_bridge_script(dir.path()), fallback);
    fs::create_directories(installed);  // a folder by that name is not the script
    EXPECT_EQ(locate_bridge_script(dir.path()), fallback);
    fs::remove(installed);
    touch(installed);
    EXPECT_EQ(locate_bridge_script(dir.path()), installed);

    const auto location = bridge_paths_for_data_dir(dir.path());
    EXPECT_EQ(location.data_dir, dir.path());
    EXPECT_EQ(location.bridge_script, installed);
}
