/*
 * Turns media store records and host command outcomes into JSON, either as response text or as an
 * ordered_json object for a caller to embed. ordered_json keeps members in the order they are
 * written, so each response lists its keys as in these initializers. Absent optional values become
 * JSON null.
 */
#include "veltrim/host/commands/page_forms.hpp"

namespace veltrim::host {

namespace ms = media_store;

namespace {

// Serializes each record in order into one JSON array and returns its text; an empty vector gives
// an empty array.
template <class Record, class Serialize>
std::string list_text(const std::vector<Record>& records, Serialize serialize) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    // Reserving through the underlying array avoids regrowing it once per record.
    items.get_ref<nlohmann::ordered_json::array_t&>().reserve(records.size());
    for (const Record& record : records) items.push_back(serialize(record));
    return ms::json_text(items);
}

}  // namespace

std::string account_to_response(const ms::Account& account) {
    return ms::json_text(ms::serialize_account(account));
}

std::string content_to_response(ms::Content content) {
    return ms::json_text(ms::serialize_content(std::move(content)));
}

std::string task_to_response(const ms::Task& task) {
    return ms::json_text(ms::serialize_task(task));
}

std::string plan_to_response(ms::Plan plan) {
    return ms::json_text(ms::serialize_plan(std::move(plan)));
}

std::string executions_to_response(const std::vector<ms::Execution>& executions) {
    return list_text(executions, ms::serialize_execution);
}

std::string receipts_to_response(const std::vector<ms::Receipt>& receipts) {
    return list_text(receipts, ms::serialize_receipt);
}

std::string plans_to_response(const std::vector<ms::Plan>& plans) {
    return list_text(plans, [](const ms::Plan& plan) { return ms::serialize_plan(plan); });
}

nlohmann::ordered_json serialize_runtime_status(const RuntimeStatus& status) {
    // The reason is null when absent rather than left out, so the object always has these five
    // keys.
    return {
        {"ready", status.ready},
        {"root", status.root},
        {"chromium", status.chromium},
        {"python", status.python},
        {"reason",
         status.reason ? nlohmann::ordered_json(*status.reason) : nlohmann::ordered_json(nullptr)},
    };
}

nlohmann::ordered_json serialize_account_browser_launch(const AccountBrowserLaunch& launch) {
    return {{"started", launch.started},
            {"pid", launch.pid},
            {"profile", launch.profile},
            {"session", launch.session}};
}

nlohmann::ordered_json serialize_stored_asset(const StoredAsset& asset) {
    return {{"id", asset.id}, {"path", asset.path}, {"size", asset.size}, {"mime", asset.mime}};
}

nlohmann::ordered_json serialize_request_outcome(const PublishRequestOutcome& outcome) {
    return {
        {"executionId", outcome.execution_id}, {"runId", outcome.run_id},
        {"approvalId", outcome.approval_id},   {"versionDigest", outcome.version_digest},
        {"summary", outcome.summary},
    };
}

// An absent work id becomes the default ordered_json, which is null.
nlohmann::ordered_json serialize_approve_outcome(const ApproveOutcome& outcome) {
    return {
        {"executionId", outcome.execution_id},
        {"status", outcome.status},
        {"workId",
         outcome.work_id ? nlohmann::ordered_json(*outcome.work_id) : nlohmann::ordered_json()},
    };
}

// Three kinds become a one-member object naming the kind with the decision's text, for example
// Verified with text t gives {"verified": t}. ResubmitAllowed carries no text and returns the bare
// string "resubmitAllowed".
nlohmann::ordered_json serialize_recovery_decision(const RecoveryDecision& decision) {
    const char* name = nullptr;
    switch (decision.kind()) {
        case RecoveryDecision::Kind::AlreadyTerminal:
            name = "alreadyTerminal";
            break;
        case RecoveryDecision::Kind::NeedsManualReview:
            name = "needsManualReview";
            break;
        case RecoveryDecision::Kind::Verified:
            name = "verified";
            break;
        case RecoveryDecision::Kind::ResubmitAllowed:
            // Returns before name is used, so name is set on every path that reaches the object.
            return "resubmitAllowed";
    }
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object[name] = decision.text();
    return object;
}

// The decision is nested as serialize_recovery_decision shapes it: a string or a one-member
// object.
nlohmann::ordered_json serialize_resume_outcome(const ResumeOutcome& outcome) {
    return {
        {"executionId", outcome.execution_id},
        {"decision", serialize_recovery_decision(outcome.decision)},
        {"status", outcome.status},
        {"steps", outcome.steps},
    };
}

}  // namespace veltrim::host
