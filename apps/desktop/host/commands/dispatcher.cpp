/*
 * Maps command names to their bodies and runs them, either at once on the calling thread or as a
 * posted task. kCommands pairs each name with how it runs and with its body. find_command looks a
 * name up. For a known name, invoke builds the call from the shared state and the argument text,
 * runs the body through run, and hands the resulting Reply to the responder once.
 */
#include "veltrim/host/commands/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <exception>

namespace veltrim::host {

namespace {

namespace c = commands;

// The count in the type must match the entries; Inline entries run on the calling thread with the
// window, and Task entries run on tasks_ with none.
constexpr std::array<CommandSpec, 22> kCommands{{
    {"window_close", Runs::Inline, c::window_close},
    {"window_minimize", Runs::Inline, c::window_minimize},
    {"window_maximize", Runs::Inline, c::window_maximize},
    {"get_runtime_status", Runs::Inline, c::get_runtime_status},
    {"open_account_browser", Runs::Inline, c::open_account_browser},
    {"close_account_browser", Runs::Inline, c::close_account_browser},
    {"get_workbench_snapshot", Runs::Task, c::get_workbench_snapshot},
    {"save_content", Runs::Task, c::save_content},
    {"save_asset", Runs::Task, c::save_asset},
    {"create_task", Runs::Task, c::create_task},
    {"set_account_mode", Runs::Task, c::set_account_mode},
    {"request_publish", Runs::Task, c::request_publish},
    {"approve_publish", Runs::Task, c::approve_publish},
    {"deny_publish", Runs::Task, c::deny_publish},
    {"takeover_execution", Runs::Task, c::takeover_execution},
    {"resume_execution", Runs::Task, c::resume_execution},
    {"list_executions", Runs::Task, c::list_executions},
    {"list_receipts", Runs::Task, c::list_receipts},
    {"list_all_executions", Runs::Task, c::list_all_executions},
    {"list_plans", Runs::Task, c::list_plans},
    {"create_plan", Runs::Task, c::create_plan},
    {"set_plan_status", Runs::Task, c::set_plan_status},
}};

// Runs a body to its answer. A body that throws has no answer of its own; its call
// is still answered once, with the reason, instead of ending the process.
Reply run(const CommandSpec& command, const AppState& state, std::string_view args_json,
          WindowHandle* window) {
    try {
        // CallArgs is built inside the try, so a throw while checking the arguments is answered
        // too.
        const CallArgs args(std::string(command.name), args_json);
        Answer answer = command.body(CommandCall{state, args, window});
        if (!answer) return Reply{false, std::move(answer.error())};
        return Reply{true, std::move(*answer)};
    } catch (const std::exception& failure) {
        return Reply{false, "command " + std::string(command.name) + " failed: " + failure.what()};
    }
}

}  // namespace

std::optional<CommandSpec> find_command(std::string_view name) {
    // A linear search by name; a name listed twice would resolve to its first entry.
    const auto found = std::ranges::find(kCommands, name, &CommandSpec::name);
    if (found == kCommands.end()) return std::nullopt;
    return *found;
}

CommandDispatcher::CommandDispatcher(std::shared_ptr<const AppState> state)
    : state_(std::move(state)) {}

bool CommandDispatcher::invoke(const std::string& command, std::string args_json,
                               WindowHandle& window, Responder respond) {
    const std::optional<CommandSpec> found = find_command(command);
    // An unknown name returns false without calling respond.
    if (!found) return false;
    if (found->runs == Runs::Inline) {
        // args_json is only viewed here, which holds because the call completes before invoke
        // returns.
        respond(run(*found, *state_, args_json, &window));
        return true;
    }
    // The task owns everything it reads: the call's arguments, the responder and a
    // share of the state. The window stays with the UI thread.
    tasks_.post([spec = *found, state = state_, args = std::move(args_json),
                 respond = std::move(respond)] { respond(run(spec, *state, args, nullptr)); });
    return true;
}

}  // namespace veltrim::host
