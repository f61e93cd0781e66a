#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

namespace veltrim::platform_runtime {

// Where the private browser runtime and each account's folders lie under the data
// folder. The runtime's own file names (python.exe, chrome.exe, …) are its layout
// and stay as they are on every system. The path functions only join components.

std::filesystem::path runtime_root(const std::filesystem::path& data_dir);
std::filesystem::path runtime_python(const std::filesystem::path& runtime_root);
std::filesystem::path runtime_chromium(const std::filesystem::path& runtime_root);
std::filesystem::path runtime_mcp_package(const std::filesystem::path& runtime_root);

// Why the runtime cannot be used.
struct RootMissing {
    std::filesystem::path root;
};
struct ComponentMissing {
    std::string name;  // "CloakBrowser Chromium", "私有 Python" or "CloakBrowser MCP"
};
using RuntimeCheckError = std::variant<RootMissing, ComponentMissing>;

std::string fmt_runtime_error(const RuntimeCheckError& error);

// Succeeds when the root is a folder and the browser, the interpreter and the
// automation package all exist under it. Looks at existence only.
std::expected<void, RuntimeCheckError> check_runtime(const std::filesystem::path& runtime_root);

// An account id names a folder of its own under "accounts", so it must be exactly one
// plain path component.
struct InvalidAccountId {
    std::string id;
    std::string display() const;  // "账号标识不合法：{id}"
};

std::expected<std::filesystem::path, InvalidAccountId> account_dir(
    const std::filesystem::path& data_dir, const std::string& account_id);
std::filesystem::path profile_dir(const std::filesystem::path& account_dir);
std::filesystem::path session_dir(const std::filesystem::path& account_dir);

// Why an account's folders could not be prepared.
struct AccountDirIo {
    std::error_code error;
};
using AccountEnvError = std::variant<InvalidAccountId, AccountDirIo>;

std::string fmt_account_env_error(const AccountEnvError& error);

// Creates the account's "profile", "session" and "tasks" folders, in that order, and
// answers the account folder. Folders made before a failure stay.
std::expected<std::filesystem::path, AccountEnvError> ensure_account_dirs(
    const std::filesystem::path& data_dir, const std::string& account_id);

// The "runtime/scripts" folder of this program's source tree, recorded when it was
// built: a development checkout keeps the runtime's scripts there.
std::filesystem::path source_runtime_scripts_dir();

// The installed session bridge script when it is there, otherwise the one of the
// source tree (not checked: the bridge call reports a missing script).
std::filesystem::path locate_bridge_script(const std::filesystem::path& data_dir);

// What the content-publish tool carries so that the publisher can reach the bridge.
struct BridgeLocation {
    std::filesystem::path data_dir;
    std::filesystem::path bridge_script;

    bool operator==(const BridgeLocation&) const = default;
};

BridgeLocation bridge_paths_for_data_dir(const std::filesystem::path& data_dir);

}  // namespace veltrim::platform_runtime
