#pragma once

// The window layer's entry point. It owns the main thread from here on: it builds
// the configuration, makes sure this is the only running instance, opens the window
// on the page and runs the event loop.

#include "veltrim/embedded/file_table.hpp"
#include "veltrim/host/command_interface.hpp"

namespace veltrim::shell {

// A page whose web process ended again soon after it was loaded again could not be
// brought back.
inline constexpr int page_failure_exit_code = 1;

// Answers the process's exit code:
// - 0 when the window has been closed;
// - page_failure_exit_code once the owner has closed the message saying that the page
//   kept ending (a page that ends once is loaded again and the program goes on);
// - 0 at once when another instance is running: it receives this launch's working
//   folder and command line and gives its window the focus;
// - 101 when the shell cannot be built (no display, no single-instance lock, ...),
//   after writing "栖禾掌柜桌面宿主启动失败: <cause>" on standard error.
// Every call of the page goes to `commands`; replies may come from any thread.
int run_shell(host::CommandHandler& commands,
              const embedded::FileTable& page_files = embedded::front_end_files());

}  // namespace veltrim::shell
