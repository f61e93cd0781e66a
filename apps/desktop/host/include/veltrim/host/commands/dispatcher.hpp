#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veltrim/host/app_state.hpp"
#include "veltrim/host/command_interface.hpp"
#include "veltrim/host/commands/commands.hpp"
#include "veltrim/host/commands/task_runner.hpp"

namespace veltrim::host {

// Where a command runs: at once on the caller's (UI) thread, or as a task on a
// worker so that the UI thread never waits on a store, the run ledger or a browser.
enum class Runs { Inline, Task };

struct CommandSpec {
    std::string_view name;
    Runs runs;
    Answer (*body)(const CommandCall&);
};

// The command of that exact name (case and every byte count), or nothing.
std::optional<CommandSpec> find_command(std::string_view name);

// The page's one way into the host: matches the command by name, runs it inline or
// as a task, and answers each call exactly once.
class CommandDispatcher final : public CommandHandler {
  public:
    explicit CommandDispatcher(std::shared_ptr<const AppState> state);

    bool invoke(const std::string& command, std::string args_json, WindowHandle& window,
                Responder respond) override;

  private:
    std::shared_ptr<const AppState> state_;
    // Last member: its destructor lets running calls finish while the state is still there.
    TaskRunner tasks_;
};

}  // namespace veltrim::host
