#pragma once

// The bodies of the page's commands. Each reads its page arguments in order (the
// first that fails ends the call before anything else runs) and answers either the
// answer's compact JSON text or one rejection text.

#include <expected>
#include <string>

#include "veltrim/host/app_state.hpp"
#include "veltrim/host/command_interface.hpp"
#include "veltrim/host/commands/call_args.hpp"

namespace veltrim::host {

using Answer = std::expected<std::string, std::string>;

// One call as a body sees it. `window` is the calling window for the commands
// that run on the UI thread, and null for those that run as tasks.
struct CommandCall {
    const AppState& state;
    const CallArgs& args;
    WindowHandle* window;
};

namespace commands {

// The window's own buttons; each answers null.
Answer window_close(const CommandCall& call);
Answer window_minimize(const CommandCall& call);
// Restores a maximised window, maximises any other.
Answer window_maximize(const CommandCall& call);

// The runtime as start-up found it.
Answer get_runtime_status(const CommandCall& call);

// The workbench: each runs one business-store operation and rejects with the
// store error's display text.
Answer get_workbench_snapshot(const CommandCall& call);
Answer save_content(const CommandCall& call);         // edit: ContentEdit
Answer create_task(const CommandCall& call);          // task: TaskCreate
Answer set_account_mode(const CommandCall& call);     // accountId, mode
Answer list_executions(const CommandCall& call);      // contentId; newest first
Answer list_receipts(const CommandCall& call);        // executionId; newest first
Answer list_all_executions(const CommandCall& call);  // most recently updated first
Answer list_plans(const CommandCall& call);           // most recently updated first
// accountId, frequency, quantityLimit (u32), contentScope (list of text), scheduledAt
Answer create_plan(const CommandCall& call);
Answer set_plan_status(const CommandCall& call);  // planId, status

// Publishing, through the shared publish flow; each rejects with the
// PublishError's display text.
Answer request_publish(const CommandCall& call);     // contentId
Answer approve_publish(const CommandCall& call);     // executionId
Answer deny_publish(const CommandCall& call);        // executionId, reason; answers null
Answer takeover_execution(const CommandCall& call);  // executionId, by; answers the execution
Answer resume_execution(const CommandCall& call);    // executionId; reads a submitted work back

// name, bytesBase64: stores an image or video file in the data folder's "assets".
Answer save_asset(const CommandCall& call);

// The account browser; both run on the UI thread.
Answer open_account_browser(const CommandCall& call);   // accountId
Answer close_account_browser(const CommandCall& call);  // true, or false when none ran

}  // namespace commands

}  // namespace veltrim::host
