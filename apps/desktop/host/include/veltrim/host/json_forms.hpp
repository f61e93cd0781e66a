#pragma once

// Answer bodies of the commands that answer one record or a list of records: the
// record's JSON form as compact text.

#include <string>
#include <vector>

#include "veltrim/media-store/json.hpp"

namespace veltrim::host {

std::string account_to_response(const media_store::Account& account);
std::string content_to_response(media_store::Content content);
std::string task_to_response(const media_store::Task& task);
std::string plan_to_response(media_store::Plan plan);

// A JSON array of the records' objects, in the list's order.
std::string executions_to_response(const std::vector<media_store::Execution>& executions);
std::string receipts_to_response(const std::vector<media_store::Receipt>& receipts);
std::string plans_to_response(const std::vector<media_store::Plan>& plans);

}  // namespace veltrim::host
