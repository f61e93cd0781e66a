/*
 * Implements the body of each host command. A body reads its named arguments from the call, stops
 * at the first one that fails and answers with that reason, then calls one store, publish, browser
 * or window operation and turns the result into the JSON text of the answer. Store and publish
 * failures are answered with their display text through answer(), and commands with nothing to
 * return answer the JSON literal null. Arguments are read in the order written, so when several
 * are missing or wrong the first one read is the one reported. The window is reached through
 * call.window, which the dispatcher sets only for commands it runs inline.
 */
#include "veltrim/host/commands/commands.hpp"

#include <exception>

#include "veltrim/host/account_browser.hpp"
#include "veltrim/host/assets/asset_import.hpp"
#include "veltrim/host/command_interface.hpp"
#include "veltrim/host/commands/page_forms.hpp"
#include "veltrim/host/publish/publish_steps.hpp"
#include "veltrim/host/recovery/resume.hpp"
#include "veltrim/media-store/json.hpp"

namespace veltrim::host::commands {

namespace {

// The answer of a command that has no result, sent as the JSON literal.
constexpr std::string_view kNull = "null";

// A store or publish step's outcome as the command's answer: the record's JSON
// text, or the error's display text unchanged.
template <class Outcome, class ToResponse>
Answer answer(Outcome&& outcome, ToResponse to_response) {
    // The outcome is forwarded, so a moved-in outcome hands its value to to_response as an rvalue.
    if (!outcome) return std::unexpected(outcome.error().display());
    return to_response(std::forward<Outcome>(outcome).value());
}

}  // namespace

Answer window_close(const CommandCall& call) {
    // Dereferences call.window without a check, so this body needs a window; the dispatcher passes
    // one only for inline commands.
    call.window->close();
    return std::string(kNull);
}

Answer window_minimize(const CommandCall& call) {
    call.window->minimize();
    return std::string(kNull);
}

Answer window_maximize(const CommandCall& call) {
    WindowHandle& window = *call.window;
    // Toggles: a maximized window is restored and any other window is maximized.
    if (window.is_maximized()) {
        window.unmaximize();
    } else {
        window.maximize();
    }
    return std::string(kNull);
}

Answer get_runtime_status(const CommandCall& call) {
    // Built from call.state.runtime alone, with no store call.
    return media_store::json_text(serialize_runtime_status(call.state.runtime));
}

Answer get_workbench_snapshot(const CommandCall& call) {
    return answer(call.state.store.load_workbench_snapshot(),
                  media_store::serialize_workbench_snapshot);
}

Answer save_content(const CommandCall& call) {
    // The whole edit record is decoded by read_content_edit, and any error it returns already
    // names the key and the command.
    auto edit = call.args.content_edit("edit");
    if (!edit) return std::unexpected(std::move(edit.error()));
    auto saved = call.state.store.upsert_content_with_assets(*edit);
    edit = {};  // the answer is the content read back: the edit's texts go before it is written
    return answer(std::move(saved), content_to_response);
}

Answer create_task(const CommandCall& call) {
    auto task = call.args.task_create("task");
    if (!task) return std::unexpected(std::move(task.error()));
    // The inserted task, as the store returns it, is the answer.
    return answer(call.state.store.insert_task(*task), task_to_response);
}

Answer set_account_mode(const CommandCall& call) {
    auto account_id = call.args.text("accountId");
    if (!account_id) return std::unexpected(std::move(account_id.error()));
    auto mode = call.args.text("mode");
    if (!mode) return std::unexpected(std::move(mode.error()));
    // No check of the mode's value is made here before the store call.
    return answer(call.state.store.update_account_mode(*account_id, *mode), account_to_response);
}

Answer list_executions(const CommandCall& call) {
    auto content_id = call.args.text("contentId");
    if (!content_id) return std::unexpected(std::move(content_id.error()));
    // Executions for one content id, answered as a list through executions_to_response.
    return answer(call.state.store.list_executions_for_content(*content_id),
                  executions_to_response);
}

Answer list_receipts(const CommandCall& call) {
    auto execution_id = call.args.text("executionId");
    if (!execution_id) return std::unexpected(std::move(execution_id.error()));
    // Receipts are listed per execution, keyed by executionId.
    return answer(call.state.store.list_receipts_for_execution(*execution_id),
                  receipts_to_response);
}

Answer list_all_executions(const CommandCall& call) {
    return answer(call.state.store.load_all_executions(), executions_to_response);
}

Answer list_plans(const CommandCall& call) {
    return answer(call.state.store.load_all_plans(), plans_to_response);
}

Answer create_plan(const CommandCall& call) {
    // Every argument is read before the store's rules look at any of them.
    media_store::NewPlan plan;
    auto account_id = call.args.text("accountId");
    if (!account_id) return std::unexpected(std::move(account_id.error()));
    plan.account_id = std::move(*account_id);
    auto frequency = call.args.text("frequency");
    if (!frequency) return std::unexpected(std::move(frequency.error()));
    plan.frequency = std::move(*frequency);
    // Read as an unsigned 32-bit number by read_u32; its error, if any, is reported the same way
    // as a text argument's.
    auto quantity_limit = call.args.u32("quantityLimit");
    if (!quantity_limit) return std::unexpected(std::move(quantity_limit.error()));
    plan.quantity_limit = *quantity_limit;
    // contentScope must be a list of texts, read whole by read_text_list.
    auto content_scope = call.args.text_list("contentScope");
    if (!content_scope) return std::unexpected(std::move(content_scope.error()));
    plan.content_scope = std::move(*content_scope);
    auto scheduled_at = call.args.text("scheduledAt");
    if (!scheduled_at) return std::unexpected(std::move(scheduled_at.error()));
    plan.scheduled_at = std::move(*scheduled_at);
    auto inserted = call.state.store.insert_plan(plan);
    plan = {};  // the answer is the plan read back: the scope read from the call goes before it is
                // written
    return answer(std::move(inserted), plan_to_response);
}

Answer set_plan_status(const CommandCall& call) {
    auto plan_id = call.args.text("planId");
    if (!plan_id) return std::unexpected(std::move(plan_id.error()));
    auto status = call.args.text("status");
    if (!status) return std::unexpected(std::move(status.error()));
    return answer(call.state.store.update_plan_status(*plan_id, *status), plan_to_response);
}

Answer request_publish(const CommandCall& call) {
    auto content_id = call.args.text("contentId");
    if (!content_id) return std::unexpected(std::move(content_id.error()));
    // call.state.publish is dereferenced without a check, as in each publish command below.
    return answer(request_publish_execution(*call.state.publish, *content_id),
                  [](const PublishRequestOutcome& outcome) {
                      return media_store::json_text(serialize_request_outcome(outcome));
                  });
}

Answer approve_publish(const CommandCall& call) {
    auto execution_id = call.args.text("executionId");
    if (!execution_id) return std::unexpected(std::move(execution_id.error()));
    return answer(approve_publish_execution(*call.state.publish, *execution_id),
                  [](const ApproveOutcome& outcome) {
                      return media_store::json_text(serialize_approve_outcome(outcome));
                  });
}

Answer deny_publish(const CommandCall& call) {
    auto execution_id = call.args.text("executionId");
    if (!execution_id) return std::unexpected(std::move(execution_id.error()));
    auto reason = call.args.text("reason");
    if (!reason) return std::unexpected(std::move(reason.error()));
    // Qualified with host:: so the call names the publish step rather than this command body of
    // the same name.
    if (auto denied = host::deny_publish(*call.state.publish, *execution_id, *reason); !denied) {
        // Denial has no record to return: success answers null, and failure answers the error's
        // display text.
        return std::unexpected(denied.error().display());
    }
    return std::string(kNull);
}

Answer takeover_execution(const CommandCall& call) {
    auto execution_id = call.args.text("executionId");
    if (!execution_id) return std::unexpected(std::move(execution_id.error()));
    auto by = call.args.text("by");
    if (!by) return std::unexpected(std::move(by.error()));
    return answer(host::takeover_execution(*call.state.publish, *execution_id, *by),
                  [](std::string execution) { return execution; });
}

Answer resume_execution(const CommandCall& call) {
    auto execution_id = call.args.text("executionId");
    if (!execution_id) return std::unexpected(std::move(execution_id.error()));
    // Resuming needs both the publish state and the read-back state.
    return answer(host::resume_execution(*call.state.publish, *call.state.read_back, *execution_id),
                  [](const ResumeOutcome& outcome) {
                      return media_store::json_text(serialize_resume_outcome(outcome));
                  });
}

Answer save_asset(const CommandCall& call) {
    // Bounded, so that the window layer knows the largest call it may pass on.
    auto name = call.args.text("name", longest_import_name_bytes);
    if (!name) return std::unexpected(std::move(name.error()));
    // Taken as a view, so an unescaped payload is passed on without a copy of the argument text.
    auto bytes_base64 = call.args.text_view("bytesBase64");
    if (!bytes_base64) return std::unexpected(std::move(bytes_base64.error()));
    // The import is one job of its own: one that fails without an answer (out of
    // memory for the decoded bytes, say) is reported as the job's failure.
    try {
        auto stored = save_asset_blocking(*name, *bytes_base64, call.state.data_dir);
        if (!stored) return std::unexpected(std::move(stored.error()));
        return media_store::json_text(serialize_stored_asset(*stored));
    } catch (const std::exception& failure) {
        // The exception's reason is appended to a fixed message, so the call still gets an answer.
        return std::unexpected("素材落盘任务失败：" + std::string(failure.what()));
    }
}

Answer open_account_browser(const CommandCall& call) {
    auto account_id = call.args.text("accountId");
    if (!account_id) return std::unexpected(std::move(account_id.error()));
    // Runs on the calling thread with the whole AppState; the dispatcher lists this command as
    // inline.
    auto launched = host::open_account_browser(call.state, *account_id);
    // Its error is already answer text and is passed on as is.
    if (!launched) return std::unexpected(std::move(launched.error()));
    return media_store::json_text(serialize_account_browser_launch(*launched));
}

Answer close_account_browser(const CommandCall& call) {
    auto closed = host::close_account_browser(call.state);
    if (!closed) return std::unexpected(std::move(closed.error()));
    // The bool result becomes the JSON literal true or false.
    return std::string(*closed ? "true" : "false");
}

}  // namespace veltrim::host::commands
