#include "veltrim/host/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "veltrim/host/assets/asset_import.hpp"
#include "veltrim/host/publish/platform_entries.hpp"
#include "veltrim/platform-runtime/runtime_layout.hpp"
#include "veltrim/support/text.hpp"

namespace veltrim::host {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppFolder = "VeltrimMedia";
constexpr std::string_view kStoreFailed = "打开媒体业务库失败";

std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

std::string StartupFailure::message_line() const {
    return fixed_text + ": " + support::debug_quote(cause);
}

std::optional<std::string> process_environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::expected<fs::path, StartupFailure> data_dir_from(const Environment& environment) {
    // LOCALAPPDATA is taken as it stands, even empty, so that a setting made for the
    // program's home platform means the same here.
    if (auto local = environment("LOCALAPPDATA")) return fs::path(*local) / kAppFolder;
    // The XDG rules: an empty variable counts as unset.
    if (auto xdg = non_empty(environment("XDG_DATA_HOME"))) return fs::path(*xdg) / kAppFolder;
    if (auto home = non_empty(environment("HOME")))
        return fs::path(*home) / ".local" / "share" / kAppFolder;
    return std::unexpected(StartupFailure{"无法确定用户数据目录", "无法确定 LOCALAPPDATA 目录"});
}

std::expected<DataFolder, StartupFailure> claim_data_folder(const Environment& environment) {
    auto data_dir = data_dir_from(environment);
    if (!data_dir) return std::unexpected(std::move(data_dir.error()));

    // The store creates its file but never its folder, so on a fresh machine the
    // folder has to exist before "app.db" is opened; its lock file lives in it too.
    std::error_code created;
    fs::create_directories(*data_dir, created);
    if (created)
        return std::unexpected(StartupFailure{std::string(kStoreFailed), created.message()});

    // Two programs on one folder would each serialise publications only among their
    // own calls, and publish one version twice. The lock goes with the process.
    auto lock = support::LockFile::try_lock(*data_dir / data_folder_lock_name);
    if (!lock) return std::unexpected(StartupFailure{"无法锁定数据目录", std::move(lock.error())});
    DataFolder folder{std::move(*data_dir), nullptr};
    if (*lock) folder.lock = std::make_shared<const support::LockFile>(std::move(**lock));
    return folder;
}

StartupFailure data_folder_in_use(const fs::path& data_dir) {
    return {"数据目录已被另一个栖禾掌柜占用", support::path_display(data_dir)};
}

std::expected<std::shared_ptr<const AppState>, StartupFailure> start_host_core(
    const Environment& environment, std::shared_ptr<platform_runtime::Pacer> pacer) {
    auto folder = claim_data_folder(environment);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (!folder->lock) return std::unexpected(data_folder_in_use(folder->path));
    return start_host_core(std::move(*folder), std::move(pacer));
}

std::expected<std::shared_ptr<const AppState>, StartupFailure> start_host_core(
    DataFolder folder, std::shared_ptr<platform_runtime::Pacer> pacer) {
    if (!pacer) pacer = std::make_shared<platform_runtime::RealPacer>();
    // Nothing below may run beside another holder of the folder.
    if (!folder.lock) return std::unexpected(data_folder_in_use(folder.path));
    fs::path data_dir = std::move(folder.path);

    auto store = media_store::init_media_store(data_dir / "app.db");
    if (!store)
        return std::unexpected(StartupFailure{std::string(kStoreFailed), store.error().display()});

    remove_unfinished_imports(data_dir);

    auto publish = open_publish_flow(data_dir, platform_entries(pacer));
    if (!publish)
        return std::unexpected(StartupFailure{"打开发布审批流失败", std::move(publish.error())});

    // A runtime that is missing or incomplete never stops start-up: the workbench
    // works without it and reports why browser work is unavailable.
    RuntimeStatus runtime = check_runtime_status(data_dir);
    // The read-back's note says whether the runtime was there at start-up.
    auto read_back = std::make_shared<const BridgeReadBack>(
        data_dir, platform_runtime::runtime_python(platform_runtime::runtime_root(data_dir)),
        platform_runtime::locate_bridge_script(data_dir), read_back_note(runtime.reason),
        douyin_read_back(std::move(pacer)));

    return std::make_shared<const AppState>(AppState{
        .runtime = std::move(runtime),
        .data_dir = std::move(data_dir),
        .store = std::move(*store),
        .publish = std::move(*publish),
        .read_back = std::move(read_back),
        .folder_lock = std::move(folder.lock),
    });
}

int report_startup_failure(const StartupFailure& failure) {
    std::fprintf(stderr, "%s\n", failure.message_line().c_str());
    std::fflush(stderr);
    return startup_failure_exit_code;
}

}  // namespace veltrim::host
