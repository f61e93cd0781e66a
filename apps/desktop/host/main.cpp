// veltrim-media, the desktop program: the host's start-up, then the window.
//
// The only file that knows both the host core and the window layer. Everything the
// host needs (data folder, stores, runtime check) is settled before any window
// exists; a failure there prints its report and ends the program with 101. After
// that the window layer owns the main thread until the window closes.

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "veltrim/host/dispatcher.hpp"
#include "veltrim/host/startup.hpp"
#include "veltrim/shell/shell.hpp"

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
    auto state = veltrim::host::start_host_core();
    if (!state) end_with(veltrim::host::report_startup_failure(state.error()));

    // Never destroyed: the process ends in `end_with`, calls possibly still running.
    auto* commands = new veltrim::host::CommandDispatcher(std::move(*state));
    end_with(veltrim::shell::run_shell(*commands));
}
