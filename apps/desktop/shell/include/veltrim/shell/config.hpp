#pragma once

// The program's compiled-in configuration: who it is, its one window and the
// updater's settings. There is no configuration file; everything here is fixed
// when the program is built.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veltrim/embedded/file_table.hpp"

namespace veltrim::shell {

struct Identity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;  // the single-instance names derive from it
    std::string_view package_name;
    std::string_view description;
    std::string_view authors;
};

struct WindowConfig {
    std::string_view label;
    std::string_view url;  // the start page, a key of the page's file table without its "/"
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
    bool center;
    bool decorations;
    bool resizable;
};

// Settings of the self-updater. Nothing in the program ever starts an update check;
// they are kept so that a release can be verified against the same key and address.
struct UpdaterConfig {
    std::string_view
        endpoint;  // {{target}}, {{arch}} and {{current_version}} are filled in per check
    std::string_view pubkey;  // Base64 of a minisign public-key file (comment line + key line)
    std::string_view install_mode;
};

struct AppConfig {
    Identity identity;
    WindowConfig window;
    UpdaterConfig updater;
};

const AppConfig& app_config();

// MAJOR.MINOR.PATCH, optionally followed by "-" pre-release identifiers and "+" build
// metadata, as semantic versioning 2.0.0 writes them.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // without its "-"; empty when there is none
    std::string build;        // without its "+"; empty when there is none

    bool operator==(const SemanticVersion&) const = default;
};

// Nothing when `text` is not a semantic version (leading zeros, empty or
// non-alphanumeric identifiers, a number too large, anything missing or left over).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// The package as the program describes itself, its version read once from the identity.
struct PackageInfo {
    std::string_view name;
    SemanticVersion version;
    std::string_view authors;
    std::string_view description;
};

// Everything the window layer reads while it builds and runs the window. Built once
// at start-up, read-only afterwards.
struct AppContext {
    const AppConfig* config;
    const embedded::FileTable* files;  // the page's files, served under the page's origin
    PackageInfo package;
    std::string bridge_script;  // injected at document start into the page
};

// Throws when the compiled-in version is not a semantic version, which only a broken
// build can cause; start-up then reports it and ends with 101.
AppContext generated_context(const embedded::FileTable& files);

// The rejection of a page call that no command of the program answers. The shell's own
// plug-ins ("plugin:<name>|<command>") are refused as not granted: the page is granted
// none of them. Any other name is not found. A long name is described, never repeated
// whole (support's echoed).
std::string refused_command_text(std::string_view command);

}  // namespace veltrim::shell
