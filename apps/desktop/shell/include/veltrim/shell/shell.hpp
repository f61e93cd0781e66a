#pragma once

// The window layer's entry point. It owns the main thread from here on: it builds
// the configuration, opens the window on the page and runs the event loop. Before
// it, a launch meets the other launches on its data folder here.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "veltrim/embedded/file_table.hpp"
#include "veltrim/host/command_interface.hpp"

namespace veltrim::shell {

namespace single_instance {
class PrimaryInstance;
}

// For the launch that holds `data_folder`'s lock: from now on a later launch on the
// same folder reaches this one (before the window exists it is answered all the
// same; the window takes the focus once it is there). An error text when the
// folder cannot be looked at or the socket cannot be set up.
std::expected<std::unique_ptr<single_instance::PrimaryInstance>, std::string> answer_later_launches(
    const std::filesystem::path& data_folder);

// For a launch whose data folder another process holds: hands this launch's working
// folder and command line to the program running on it, whose window then takes the
// focus. Answers whether it was delivered; a holder without a window (a loopback test
// server) never takes it.
bool hand_over_to_running_program(const std::filesystem::path& data_folder);

// A page whose web process ended again soon after it was loaded again could not be
// brought back.
inline constexpr int page_failure_exit_code = 1;

// Answers the process's exit code:
// - 0 when the window has been closed;
// - page_failure_exit_code once the owner has closed the message saying that the page
//   kept ending (a page that ends once is loaded again and the program goes on);
// - 101 when the shell cannot be built (no display, ...), after writing
//   "栖禾掌柜桌面宿主启动失败: <cause>" on standard error.
// A later launch on the same data folder reaches `instance`, which this window
// answers by taking the focus. Every call of the page goes to `commands`; replies
// may come from any thread.
int run_shell(host::CommandHandler& commands, single_instance::PrimaryInstance& instance,
              const embedded::FileTable& page_files = embedded::front_end_files());

}  // namespace veltrim::shell
