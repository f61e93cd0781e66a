#pragma once

// The program's compiled-in configuration: who it is, its one window and the
// updater's settings. There is no configuration file; everything here is fixed
// when the program is built.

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

// Everything the window layer reads while it builds and runs the window. Built once
// at start-up, read-only afterwards.
struct AppContext {
    const AppConfig* config;
    const embedded::FileTable* files;  // the page's files, served under the page's origin
    std::string bridge_script;         // injected at document start into the page
};

AppContext generated_context(const embedded::FileTable& files);

}  // namespace veltrim::shell
