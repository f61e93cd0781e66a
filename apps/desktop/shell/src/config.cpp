/*
 * Holds the shell's fixed application settings and builds the context the window runs from,
 * requiring the configured version to be a well-formed semantic version. parse_semantic_version
 * cuts off the build part after '+', then the pre-release part after '-', checks each as
 * dot-separated identifiers, and reads three numbers from what remains. generated_context pairs
 * that version with the settings, the embedded files and the bridge script, and
 * refused_command_text words the answer to a command the host would not run.
 */
#include "veltrim/shell/config.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>

#include "veltrim/support/text.hpp"

namespace veltrim::embedded {
const FileTable& bridge_script_files();  // generated from the bridge/ folder
}

namespace veltrim::shell {

const AppConfig& app_config() {
    // Static storage: generated_context keeps a pointer to this object, so it must live for the
    // whole program.
    static constexpr AppConfig config{
        .identity =
            {
                .product_name = "栖禾掌柜",
                .version = "0.1.3",
                .identifier = "com.veltrim.media",
                .package_name = "veltrim-media-desktop",
                .description = "栖禾掌柜新媒体账号运营工作台桌面壳",
                .authors = "",
            },
        .window =
            {
                .label = "main",
                .url = "index.html",
                .title = "栖禾掌柜 · 账号运营",
                .width = 1440,
                .height = 960,
                .min_width = 1120,
                .min_height = 720,
                .center = true,
                .decorations = false,
                .resizable = true,
            },
        .updater =
            {
                .endpoint = VELTRIM_UPDATER_ENDPOINT,
                .pubkey = VELTRIM_UPDATER_PUBKEY,
                .install_mode = "passive",
            },
    };
    return config;
}

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// One numeric part: digits only, no leading zero, within 64 bits.
std::optional<std::uint64_t> numeric_part(std::string_view text) {
    // Rejects empty text and a leading zero such as "07", but lets a lone "0" through.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number past 64 bits fails as out of range, and parsing that stops before the end, as with
    // "3.4" or "1a", fails the end check.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Dot-separated identifiers, none empty; numeric pre-release identifiers have no leading zero.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
    for (;;) {
        const std::size_t dot = text.find('.');
        const std::string_view identifier = text.substr(0, dot);
        // An empty identifier, as in "a..b" or the trailing one of "a.", fails, as does any
        // character other than letters, digits and '-'.
        if (identifier.empty() || !std::ranges::all_of(identifier, is_identifier_char))
            return false;
        if (numeric_without_leading_zero && std::ranges::all_of(identifier, is_digit) &&
            identifier.size() > 1 && identifier.front() == '0')
            return false;
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

// The shell's own plug-ins, whose commands the page could name but is never granted.
constexpr std::array<std::string_view, 10> shell_plugins = {
    "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window", "updater",
};

bool is_shell_plugin_command(std::string_view command) {
    constexpr std::string_view prefix = "plugin:";
    if (!command.starts_with(prefix)) return false;
    command.remove_prefix(prefix.size());
    const std::size_t bar = command.find('|');
    // A command needs a plug-in name, a '|' and a non-empty rest; only the name before the '|' is
    // compared with the list.
    if (bar == std::string_view::npos || bar + 1 == command.size()) return false;
    return std::ranges::find(shell_plugins, command.substr(0, bar)) != shell_plugins.end();
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    // The build part is cut first, so a '-' inside it, as in "1.0.0+build-7", is never taken for a
    // pre-release.
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        version.build = text.substr(plus + 1);
        if (!valid_identifiers(version.build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (const std::size_t minus = text.find('-'); minus != std::string_view::npos) {
        version.pre_release = text.substr(minus + 1);
        if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
        text = text.substr(0, minus);
    }
    std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = i < 2 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        const auto number = numeric_part(text.substr(0, dot));
        if (!number) return std::nullopt;
        *parts[i] = *number;
        // Clamped because the third part ends at the text's size, so the prefix removed never runs
        // past the end.
        text.remove_prefix(std::min(dot + 1, text.size()));
    }
    return version;
}

AppContext generated_context(const embedded::FileTable& files) {
    const AppConfig& config = app_config();
    const auto version = parse_semantic_version(config.identity.version);
    // A configured version that does not parse stops start-up with this exception.
    if (!version) throw std::runtime_error("called `Result::unwrap()` on an `Err` value");
    return AppContext{
        .config = &config,
        .files = &files,
        .package =
            {
                .name = config.identity.package_name,
                .version = *version,
                .authors = config.identity.authors,
                .description = config.identity.description,
            },
        .bridge_script = embedded::bridge_script_files().lookup("/bridge.js").value(),
    };
}

std::string refused_command_text(std::string_view command) {
    // "plugin:window|close" answers "not allowed by ACL"; "plugin:fs|read", "plugin:window|" or
    // any other name answers "not found".
    return "Command " + support::echoed(command) +
           (is_shell_plugin_command(command) ? " not allowed by ACL" : " not found");
}

}  // namespace veltrim::shell
