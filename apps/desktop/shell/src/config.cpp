#include "veltrim/shell/config.hpp"

namespace veltrim::embedded {
const FileTable& bridge_script_files();  // generated from the bridge/ folder
}

namespace veltrim::shell {

const AppConfig& app_config() {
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

AppContext generated_context(const embedded::FileTable& files) {
    return AppContext{
        .config = &app_config(),
        .files = &files,
        .bridge_script = embedded::bridge_script_files().lookup("/bridge.js").value(),
    };
}

}  // namespace veltrim::shell
