/*
 * Lays out the bundled runtime and the per-account folders under a data directory, and checks
 * them. The path functions only join names. check_runtime first requires the root to be a folder,
 * then requires each of three components to exist, stopping at the first missing one. An account
 * id must be a single plain path component before any account path is built, and
 * ensure_account_dirs creates the profile, session and tasks folders beneath it. The bridge script
 * is taken from the installed runtime if present, otherwise from the source tree.
 */
#include "veltrim/platform-runtime/runtime_layout.hpp"

#include <array>

#include "entries.hpp"
#include "veltrim/support/text.hpp"

namespace fs = std::filesystem;

namespace veltrim::platform_runtime {

namespace {

constexpr const char* kChromiumVersion = "146.0.7680.177.5";

// Covers the C0 controls below 0x20 and DEL.
bool is_control(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

// Rejects ids that could leave or nest inside the accounts folder: empty, "." or "..", either
// slash, and control characters. So "a/b" and ".." fail, while "shop-01" passes.
bool is_plain_component(const std::string& id) {
    if (id.empty() || id == "." || id == "..") return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const auto byte = static_cast<unsigned char>(id[i]);
        if (byte == '/' || byte == '\\' || is_control(byte)) return false;
        // U+0080 to U+009F, the second block of control characters, as UTF-8.
        if (byte == 0xC2 && i + 1 < id.size()) {
            const auto next = static_cast<unsigned char>(id[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return true;
}

}  // namespace

fs::path runtime_root(const fs::path& data_dir) {
    return data_dir / "runtime";
}

// Uses the Windows venv layout, with the Scripts folder and python.exe.
fs::path runtime_python(const fs::path& root) {
    return root / ".venv" / "Scripts" / "python.exe";
}

fs::path runtime_chromium(const fs::path& root) {
    return root / "browser-cache" / (std::string("chromium-") + kChromiumVersion) / "chrome.exe";
}

fs::path runtime_mcp_package(const fs::path& root) {
    return root / ".venv" / "Lib" / "site-packages" / "cloakbrowsermcp";
}

std::string fmt_runtime_error(const RuntimeCheckError& error) {
    if (const auto* missing = std::get_if<RootMissing>(&error)) {
        return "随包运行时目录不存在：" + support::path_display(missing->root);
    }
    return "运行时组件缺失：" + std::get<ComponentMissing>(error).name;
}

std::expected<void, RuntimeCheckError> check_runtime(const fs::path& root) {
    std::error_code ec;
    // A status error is not inspected: is_directory is then false, and it is reported as a missing
    // root.
    if (!fs::is_directory(fs::status(root, ec))) return std::unexpected(RootMissing{root});
    struct RuntimeComponent {
        const char* name;
        fs::path path;
    };
    const std::array components = {
        RuntimeComponent{"CloakBrowser Chromium", runtime_chromium(root)},
        RuntimeComponent{"私有 Python", runtime_python(root)},
        RuntimeComponent{"CloakBrowser MCP", runtime_mcp_package(root)},
    };
    // The order of the array decides which missing component is reported when several are absent.
    for (const auto& component : components) {
        if (!entry_exists(component.path)) return std::unexpected(ComponentMissing{component.name});
    }
    return {};
}

std::string InvalidAccountId::display() const {
    return "账号标识不合法：" + support::echoed(id);
}

std::expected<fs::path, InvalidAccountId> account_dir(const fs::path& data_dir,
                                                      const std::string& account_id) {
    // The id is checked before the join, so an invalid id never reaches the filesystem.
    if (!is_plain_component(account_id)) return std::unexpected(InvalidAccountId{account_id});
    return data_dir / "accounts" / account_id;
}

fs::path profile_dir(const fs::path& account) {
    return account / "profile";
}

fs::path session_dir(const fs::path& account) {
    return account / "session";
}

std::string fmt_account_env_error(const AccountEnvError& error) {
    if (const auto* invalid = std::get_if<InvalidAccountId>(&error)) return invalid->display();
    return "Profile 目录操作失败：" + std::get<AccountDirIo>(error).error.message();
}

std::expected<fs::path, AccountEnvError> ensure_account_dirs(const fs::path& data_dir,
                                                             const std::string& account_id) {
    auto account = account_dir(data_dir, account_id);
    if (!account) return std::unexpected(account.error());
    // create_directories succeeds on folders that already exist, so repeated calls are harmless.
    // The first failure stops the loop, leaving any earlier folders created.
    for (const fs::path& folder :
         {profile_dir(*account), session_dir(*account), *account / "tasks"}) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(AccountDirIo{ec});
    }
    return *account;
}

fs::path source_runtime_scripts_dir() {
    // The path is fixed at build time by a macro.
    return VELTRIM_SOURCE_RUNTIME_SCRIPTS_DIR;
}

fs::path locate_bridge_script(const fs::path& data_dir) {
    fs::path installed = runtime_root(data_dir) / "scripts" / "browser_session.py";
    // Only a non-folder entry counts as installed, and the source-tree path is returned without
    // being checked.
    if (is_non_folder_entry(installed)) return installed;
    return source_runtime_scripts_dir() / "browser_session.py";
}

BridgeLocation bridge_paths_for_data_dir(const fs::path& data_dir) {
    return {data_dir, locate_bridge_script(data_dir)};
}

}  // namespace veltrim::platform_runtime
