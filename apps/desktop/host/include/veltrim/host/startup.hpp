#pragma once

// The start-up that the desktop program and the loopback test server share: the
// data folder, the business store, the publish flow, the runtime check, the
// application state.
// Everything here runs before any window exists.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veltrim/host/app_state.hpp"
#include "veltrim/platform-runtime/pacer.hpp"
#include "veltrim/support/lock_file.hpp"

namespace veltrim::host {

// The exit code of a start-up that cannot go on.
inline constexpr int startup_failure_exit_code = 101;

// Why start-up stopped: one of the fixed texts and its cause.
struct StartupFailure {
    std::string fixed_text;
    std::string cause;

    // "<fixed text>: <cause>", the cause in double quotes with backslashes, quotes
    // and control characters escaped.
    std::string message_line() const;

    bool operator==(const StartupFailure&) const = default;
};

// Reads one environment variable; nothing when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
std::optional<std::string> process_environment(std::string_view name);

// "VeltrimMedia" below the local application data folder: LOCALAPPDATA when set
// (an empty value leaves the folder relative to the working folder), otherwise
// XDG_DATA_HOME, otherwise $HOME/.local/share. Nothing is created.
std::expected<std::filesystem::path, StartupFailure> data_dir_from(const Environment& environment);

// The lock file of the data folder, also the single-instance name the window layer
// derives from the application identifier.
inline constexpr std::string_view data_folder_lock_name = "com.veltrim.media-sim";

// The data folder and this process's hold on it: one program (or loopback test
// server) per data folder, for its whole life, whatever else the environment says.
struct DataFolder {
    std::filesystem::path path;
    // Null when another process holds the folder.
    std::shared_ptr<const support::LockFile> lock;
};

// Finds the data folder, creates it with its missing parents and takes its lock
// (see data_folder_lock_name). A folder another process holds is answered with a
// null lock, not as a failure: the program then hands over to that process.
std::expected<DataFolder, StartupFailure> claim_data_folder(
    const Environment& environment = process_environment);

// The failure of a start-up on a folder that another program or test server holds:
// "数据目录已被另一个栖禾掌柜占用" and the folder.
StartupFailure data_folder_in_use(const std::filesystem::path& data_dir);

// On a data folder this process holds: opens the business store on its "app.db",
// opens the publish flow with the real platform flows ("app.db" again and
// "harness.db"), checks the private runtime and assembles the state, which keeps
// the folder's lock. The platform flows and the read-back pause through `pacer`;
// the program passes none, which waits the real time.
std::expected<std::shared_ptr<const AppState>, StartupFailure> start_host_core(
    DataFolder folder, std::shared_ptr<platform_runtime::Pacer> pacer = nullptr);

// claim_data_folder, then the above; a folder held elsewhere stops start-up with
// data_folder_in_use.
std::expected<std::shared_ptr<const AppState>, StartupFailure> start_host_core(
    const Environment& environment = process_environment,
    std::shared_ptr<platform_runtime::Pacer> pacer = nullptr);

// Writes the failure's message line on standard error and answers the exit code.
int report_startup_failure(const StartupFailure& failure);

}  // namespace veltrim::host
