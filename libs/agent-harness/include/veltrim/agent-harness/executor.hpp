#pragma once

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrim/agent-harness/error.hpp"
#include "veltrim/agent-harness/store.hpp"

namespace veltrim::agent_harness {

// What one call of a tool carries beside its frozen arguments: what only its caller
// has and what must not be frozen with them (a record the tool keeps as it goes,
// somewhere it reports back). The executor hands it to the tool as it is; a tool that
// needs one knows the kind it takes and treats any other as none.
class ToolCallContext {
  public:
    virtual ~ToolCallContext() = default;
};

// A named operation the executor can run. Tool objects are shared and may be
// called from several threads at once, so every operation is const.
class Tool {
  public:
    virtual ~Tool() = default;

    virtual std::string_view name() const = 0;
    // True when calling the tool changes something outside the program; only such
    // tools go through intents and approvals.
    virtual bool has_side_effects() const = 0;
    // Blocking; callers run it on a worker thread.
    virtual std::expected<nlohmann::json, HarnessError> execute(const nlohmann::json& args,
                                                                ToolCallContext& context) const = 0;
};

using ToolList = std::vector<std::shared_ptr<const Tool>>;

// Appends the tool unless one with the same name is already registered.
std::expected<void, HarnessError> register_tool(ToolList& tools, std::shared_ptr<const Tool> tool);

// The first registered tool with exactly this name, or null.
std::shared_ptr<const Tool> find_tool(const ToolList& tools, std::string_view name);

// A tool call as recorded for a run; its arguments are frozen by their digest.
struct ToolIntent {
    std::string intent_id;
    std::string run_id;
    std::string tool_name;
    nlohmann::json args;
    bool side_effect = true;
};

// The gate between a run and tools that change the world: a call is recorded as an
// intent with a pending approval for its exact arguments, and runs only once that
// approval has been decided "approved".
class ToolExecutor {
  public:
    ToolExecutor(ToolList tools, HarnessStore store);

    const ToolList& tools() const { return tools_; }
    const HarnessStore& store() const { return store_; }

    // Refuses tools outside the run's frozen policy, and every tool of a finished run.
    std::expected<void, HarnessError> check_tool_policy(const std::string& run_id,
                                                        std::string_view tool_name) const;

    // Records the intent (or confirms the one already frozen under this id) and
    // answers the approval that covers its arguments: the pending or approved one
    // for the same digest when there is one, otherwise a new pending approval that
    // supersedes older pending ones.
    std::expected<std::string, HarnessError> record_intent(
        const std::string& run_id, const std::string& intent_id, const std::string& tool_name,
        const nlohmann::json& args, const std::optional<std::string>& workflow_id) const;

    // Runs the approved call with its frozen arguments and the caller's context, then
    // marks the intent executed. A failing tool leaves everything as it was, so the call
    // can be retried; a failure after the tool answered (marking the intent, its event)
    // comes back with after_submit set.
    std::expected<nlohmann::json, HarnessError> execute_approved(const std::string& approval_id,
                                                                 ToolCallContext& context) const;

  private:
    ToolList tools_;
    HarnessStore store_;
};

}  // namespace veltrim::agent_harness
