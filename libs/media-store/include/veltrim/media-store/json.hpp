#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "veltrim/media-store/records.hpp"

namespace veltrim::media_store {

// The one way records become text for the page: compact, non-ASCII written as
// it is, invalid UTF-8 replaced by U+FFFD rather than failing.
std::string json_text(const nlohmann::ordered_json& value);

// Each record as one object: camelCase keys in field order, every key present,
// an absent optional text as null. A record handed over is moved into its object
// rather than copied: a content or a plan can carry long texts.
nlohmann::ordered_json serialize_account(const Account& account);
nlohmann::ordered_json serialize_content(const Content& content);
nlohmann::ordered_json serialize_content(Content&& content);
nlohmann::ordered_json serialize_content_asset(const ContentAsset& asset);
nlohmann::ordered_json serialize_task(const Task& task);
nlohmann::ordered_json serialize_plan(const Plan& plan);
nlohmann::ordered_json serialize_plan(Plan&& plan);
nlohmann::ordered_json serialize_execution(const Execution& execution);
nlohmann::ordered_json serialize_receipt(const Receipt& receipt);

// The answer body of a command that answers one execution.
std::string execution_to_response(const Execution& execution);

// The snapshot's answer text: {"project", "accounts", "contents", "tasks",
// "persistedState"}. It is the one answer that can run to many megabytes, so it
// is written record by record, releasing each record once written, instead of
// as one document tree; the snapshot is consumed.
std::string serialize_workbench_snapshot(WorkbenchSnapshot snapshot);

}  // namespace veltrim::media_store
