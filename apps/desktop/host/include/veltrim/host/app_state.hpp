#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "veltrim/host/account_browser.hpp"
#include "veltrim/host/publish/publish_flow.hpp"
#include "veltrim/host/recovery/read_back.hpp"
#include "veltrim/media-store/media_store.hpp"
#include "veltrim/support/lock_file.hpp"

namespace veltrim::host {

// The private browser runtime as start-up found it. Fixed for the life of the
// process: installing or removing the runtime takes effect at the next start.
struct RuntimeStatus {
    bool ready = false;
    std::string root;                   // display text of the runtime folder
    std::string chromium;               // display text of the browser's path
    std::string python;                 // display text of the interpreter's path
    std::optional<std::string> reason;  // why it is not ready; absent when ready

    bool operator==(const RuntimeStatus&) const = default;
};

// Checks the runtime below the data folder once; the paths are filled in whether
// or not they exist.
RuntimeStatus check_runtime_status(const std::filesystem::path& data_dir);

// What every command reads. Built once by start-up; only `browser` changes
// afterwards, under its own lock.
struct AppState {
    RuntimeStatus runtime;
    std::filesystem::path data_dir;
    media_store::MediaStore store;  // the workbench commands' own pool on "app.db"
    // The publish commands' flow, with its own pools on "app.db" and "harness.db".
    std::shared_ptr<const PublishFlow> publish;
    // Reads a published work back for resume_execution; built after the runtime check.
    std::shared_ptr<const ReadBackAdapter> read_back;
    mutable BrowserSlot browser{};  // the one account browser; empty at start
    // This process's hold on the data folder, kept as long as the state lives.
    std::shared_ptr<const support::LockFile> folder_lock;
};

}  // namespace veltrim::host
