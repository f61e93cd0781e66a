// veltrim-media, the desktop program: the host's start-up, then the window.
//
// The only file that knows both the host core and the window layer. Everything the
// host needs (data folder, stores, runtime check) is settled before any window
// exists; a failure there prints its report and ends the program with 101. After
// that the window layer owns the main thread until the window closes.

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "veltrim/host/commands/dispatcher.hpp"
#include "veltrim/host/startup.hpp"
#include "veltrim/shell/shell.hpp"
#include "veltrim/shell/single_instance.hpp"

namespace {

// Commands may still be running on the host's workers (a publication can block
// one for minutes), and an account browser it started outlives the program by
// design: the process ends here at once, without unwinding anything under them.
[[noreturn]] void end_with(int exit_code) {
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

}  // namespace

int main() {
    namespace host = veltrim::host;
    namespace shell = veltrim::shell;

    // One program per data folder, before anything touches it: a later launch hands
    // over to the program running on it and ends, whatever else its environment says.
    auto folder = host::claim_data_folder();
    if (!folder) end_with(host::report_startup_failure(folder.error()));
    if (!folder->lock) {
        if (shell::hand_over_to_running_program(folder->path)) end_with(0);
        // The holder cannot be reached (still starting for long, or no window of its
        // own): this launch never runs beside it.
        end_with(host::report_startup_failure(host::data_folder_in_use(folder->path)));
    }
    // Launches made while the stores open already find this one.
    auto later_launches = shell::answer_later_launches(folder->path);
    if (!later_launches) {
        end_with(
            host::report_startup_failure({"栖禾掌柜桌面宿主启动失败", later_launches.error()}));
    }

    auto state = host::start_host_core(std::move(*folder));
    if (!state) end_with(host::report_startup_failure(state.error()));

    // Never destroyed: the process ends in `end_with`, calls possibly still running.
    auto* commands = new host::CommandDispatcher(std::move(*state));
    end_with(shell::run_shell(*commands, **later_launches));
}
