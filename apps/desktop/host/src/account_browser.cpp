#include "veltrim/host/account_browser.hpp"

#include <system_error>

#include "veltrim/host/app_state.hpp"
#include "veltrim/platform-runtime/child_process.hpp"
#include "veltrim/support/text.hpp"

namespace veltrim::host {

namespace fs = std::filesystem;
namespace runtime = platform_runtime;

namespace {

constexpr const char* kSetupScript = "setup_runtime.py";

// A path whose metadata cannot be read counts as no file.
bool is_script_file(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

}  // namespace

std::string browser_lock_poisoned_error() {
    return "浏览器状态锁不可用";
}

std::optional<fs::path> locate_setup_script(const fs::path& runtime_root,
                                            const fs::path& source_scripts_dir) {
    if (runtime_root.has_parent_path()) {
        fs::path installed =
            runtime_root.parent_path() / "resources" / "runtime" / "scripts" / kSetupScript;
        if (is_script_file(installed)) return installed;
    }
    fs::path source = source_scripts_dir / kSetupScript;
    if (is_script_file(source)) return source;
    return std::nullopt;
}

std::vector<std::string> launcher_argv(const fs::path& runtime_root, const fs::path& script,
                                       const fs::path& account_dir) {
    return {
        runtime::runtime_python(runtime_root).string(),
        script.string(),
        "run",
        "--runtime-root",
        runtime_root.string(),
        "--",
        "serve",
        "--workspace",
        runtime::session_dir(account_dir).string(),
        "--profile",
        runtime::profile_dir(account_dir).string(),
    };
}

std::expected<AccountBrowserLaunch, std::string> open_account_browser(
    const AppState& state, const std::string& account_id) {
    if (!state.runtime.ready)
        return std::unexpected(state.runtime.reason.value_or("指纹浏览器运行时未就绪"));

    const fs::path root = runtime::runtime_root(state.data_dir);
    const auto script = locate_setup_script(root);
    if (!script)
        return std::unexpected(
            "找不到 setup_runtime.py（安装包 resources 或仓库 runtime/scripts）");

    // Refuses an id that is not one plain folder name before anything is made.
    const auto account = runtime::ensure_account_dirs(state.data_dir, account_id);
    if (!account) return std::unexpected(runtime::fmt_account_env_error(account.error()));
    std::error_code created;
    fs::create_directories(runtime::session_dir(*account), created);
    if (created) return std::unexpected("创建会话目录失败：" + created.message());

    const auto pid = runtime::spawn_detached(launcher_argv(root, *script, *account));
    if (!pid) return std::unexpected("启动指纹浏览器失败：" + pid.error().message());

    // With the lock unusable the new browser runs on untracked, as the owner
    // asked; only the slot is out of order.
    return state.browser.with([&](std::optional<pid_t>& slot) {
        // The browser it replaces goes whatever happens to it; one that has ended
        // by itself is simply reaped.
        if (const auto previous = std::exchange(slot, *pid)) (void)state.browser.end(*previous);
        return AccountBrowserLaunch{
            .started = true,
            .pid = static_cast<std::uint32_t>(*pid),
            .profile = support::path_display(runtime::profile_dir(*account)),
            .session = support::path_display(runtime::session_dir(*account)),
        };
    });
}

std::expected<bool, std::string> close_account_browser(const AppState& state) {
    auto closed =
        state.browser.with([&](std::optional<pid_t>& slot) -> std::expected<bool, std::string> {
            const auto launcher = std::exchange(slot, std::nullopt);
            if (!launcher) return false;
            // A browser the owner has closed by hand counts as ended.
            if (auto killed = state.browser.end(*launcher); !killed) {
                return std::unexpected("关闭浏览器失败：" + killed.error().message());
            }
            return true;
        });
    if (!closed) return std::unexpected(std::move(closed.error()));
    return *closed;
}

}  // namespace veltrim::host
