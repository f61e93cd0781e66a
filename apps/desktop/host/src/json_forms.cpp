/*
 * Turns media-store records into the JSON text returned as command answers. Each single record
 * goes through its serialize function and then json_text. Each list goes through list_text, which
 * builds one array with the records in vector order.
 */
#include "veltrim/host/json_forms.hpp"

namespace veltrim::host {

namespace ms = media_store;

namespace {

template <class Record, class Serialize>
std::string list_text(const std::vector<Record>& records, Serialize serialize) {
    // An ordered_json array keeps each serialized object's keys in insertion order, and an empty
    // vector yields "[]". Reserving to the record count lets the pushes below run without
    // reallocating.
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    items.get_ref<nlohmann::ordered_json::array_t&>().reserve(records.size());
    for (const Record& record : records) items.push_back(serialize(record));
    return ms::json_text(items);
}

}  // namespace

std::string account_to_response(const ms::Account& account) { return ms::json_text(ms::serialize_account(account)); }

std::string content_to_response(ms::Content content) { return ms::json_text(ms::serialize_content(std::move(content))); }

std::string task_to_response(const ms::Task& task) { return ms::json_text(ms::serialize_task(task)); }

std::string plan_to_response(ms::Plan plan) { return ms::json_text(ms::serialize_plan(std::move(plan))); }

std::string executions_to_response(const std::vector<ms::Execution>& executions) {
    return list_text(executions, ms::serialize_execution);
}

std::string receipts_to_response(const std::vector<ms::Receipt>& receipts) {
    return list_text(receipts, ms::serialize_receipt);
}

std::string plans_to_response(const std::vector<ms::Plan>& plans) {
    // Each plan reaches serialize_plan as a const reference through this lambda, whereas
    // plan_to_response moves its own copy in.
    return list_text(plans, [](const ms::Plan& plan) { return ms::serialize_plan(plan); });
}

}  // namespace veltrim::host
