/*
 * Reports whether the runtime under a data directory is usable, always filling in the display
 * paths of its root, Chromium and Python.
 */
#include "veltrim/host/app_state.hpp"

#include "veltrim/platform-runtime/runtime_layout.hpp"
#include "veltrim/support/text.hpp"

namespace veltrim::host {

RuntimeStatus check_runtime_status(const std::filesystem::path& data_dir) {
    namespace runtime = platform_runtime;
    const std::filesystem::path root = runtime::runtime_root(data_dir);
    // Starts as ready; only a failed check below clears it and sets the reason text.
    RuntimeStatus status{
        .ready = true,
        .root = support::path_display(root),
        .chromium = support::path_display(runtime::runtime_chromium(root)),
        .python = support::path_display(runtime::runtime_python(root)),
        .reason = std::nullopt,
    };
    if (auto checked = runtime::check_runtime(root); !checked) {
        status.ready = false;
        status.reason = runtime::fmt_runtime_error(checked.error());
    }
    return status;
}

}  // namespace veltrim::host
