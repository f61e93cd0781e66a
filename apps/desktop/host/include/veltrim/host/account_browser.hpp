#pragma once

// The account browser: the private runtime's launcher script running a browser
// session on one account's own profile, so that the owner can log the account in
// by hand. At most one runs under the host's control at a time.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "veltrim/platform-runtime/child_process.hpp"
#include "veltrim/platform-runtime/runtime_layout.hpp"

namespace veltrim::host {

struct AppState;

// "浏览器状态锁不可用": the slot's lock was left unusable by a holder that failed.
std::string browser_lock_poisoned_error();

// The slot for the one account browser: empty, or the process id of the
// launcher, which leads a process group of its own holding the browser too.
class BrowserSlot {
  public:
    // `wait` is how an ended launcher is reaped, on the slot's own reaper thread.
    explicit BrowserSlot(platform_runtime::ChildReaper::Wait wait = platform_runtime::reap_child)
        : reaper_(std::make_unique<platform_runtime::ChildReaper>(std::move(wait))) {}
    // For assembling the application state; the slot is handed over as it stands.
    BrowserSlot(BrowserSlot&& other) noexcept {
        std::lock_guard lock(other.mutex_);
        launcher_ = std::exchange(other.launcher_, std::nullopt);
        poisoned_ = other.poisoned_;
        reaper_ = std::move(other.reaper_);
    }
    BrowserSlot& operator=(BrowserSlot&&) = delete;

    // Kills the launcher's process group now and leaves the waiting for it to the
    // reaper thread: the commands run on the UI thread, which never waits for a process.
    std::expected<void, std::error_code> end(pid_t launcher) {
        auto signalled = platform_runtime::signal_process_group(launcher);
        // Even a refused signal leaves a child to release once it ends.
        reaper_->reap(launcher);
        return signalled;
    }

    // Runs `use` on the slot's content under its lock and answers what `use`
    // answers. A `use` that throws leaves the lock unusable, because the slot may
    // then no longer say which browser runs; from then on every use is refused.
    template <class Use>
    auto with(Use use)
        -> std::expected<std::invoke_result_t<Use&, std::optional<pid_t>&>, std::string> {
        std::lock_guard lock(mutex_);
        if (poisoned_) return std::unexpected(browser_lock_poisoned_error());
        try {
            return use(launcher_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

  private:
    std::mutex mutex_;
    bool poisoned_ = false;
    std::optional<pid_t> launcher_;
    std::unique_ptr<platform_runtime::ChildReaper> reaper_;
};

// The answer of open_account_browser.
struct AccountBrowserLaunch {
    bool started = true;
    std::uint32_t pid = 0;
    std::string profile;  // display text of the account's profile folder
    std::string session;  // display text of the account's session folder

    bool operator==(const AccountBrowserLaunch&) const = default;
};

// The launcher script "setup_runtime.py": the installed one beside the runtime
// folder (its parent's "resources/runtime/scripts") first, then the one of the
// source tree's runtime scripts. Only a regular file counts.
std::optional<std::filesystem::path> locate_setup_script(
    const std::filesystem::path& runtime_root, const std::filesystem::path& source_scripts_dir =
                                                   platform_runtime::source_runtime_scripts_dir());

// The interpreter and its arguments:
//   python script run --runtime-root ROOT -- serve --workspace SESSION --profile PROFILE
std::vector<std::string> launcher_argv(const std::filesystem::path& runtime_root,
                                       const std::filesystem::path& script,
                                       const std::filesystem::path& account_dir);

// Starts the launcher in a process group of its own, its three streams on
// /dev/null and no other descriptor of the host open in it: the browser lives
// long and must hold nothing of the host's (the single-instance lock least of all).
std::expected<pid_t, std::error_code> spawn_launcher(const std::vector<std::string>& argv);

// Prepares the account's folders, starts its browser and keeps it in the slot,
// ending the browser kept there before. Fails with the text the page shows.
std::expected<AccountBrowserLaunch, std::string> open_account_browser(
    const AppState& state, const std::string& account_id);

// Ends the browser in the slot, with everything its launcher started: true, or
// false when the slot was empty.
std::expected<bool, std::string> close_account_browser(const AppState& state);

}  // namespace veltrim::host
