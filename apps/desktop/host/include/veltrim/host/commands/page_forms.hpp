#pragma once

// Every JSON form the page receives from a command, in one place: the page reads
// these keys in this order, so a form changes here or nowhere. The records' own
// objects come from the business store (`serialize_account` and its kin); this
// file turns them into answer bodies and holds the host's own forms beside them.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "veltrim/host/account_browser.hpp"
#include "veltrim/host/app_state.hpp"
#include "veltrim/host/assets/asset_import.hpp"
#include "veltrim/host/publish/publish_steps.hpp"
#include "veltrim/host/recovery/resume.hpp"
#include "veltrim/media-store/json.hpp"

namespace veltrim::host {

// Answer bodies of the commands that answer one record or a list of records: the
// record's JSON form as compact text.
std::string account_to_response(const media_store::Account& account);
std::string content_to_response(media_store::Content content);
std::string task_to_response(const media_store::Task& task);
std::string plan_to_response(media_store::Plan plan);

// A JSON array of the records' objects, in the list's order.
std::string executions_to_response(const std::vector<media_store::Execution>& executions);
std::string receipts_to_response(const std::vector<media_store::Receipt>& receipts);
std::string plans_to_response(const std::vector<media_store::Plan>& plans);

// {"ready","root","chromium","python","reason"}, the reason null when ready.
nlohmann::ordered_json serialize_runtime_status(const RuntimeStatus& status);

// {"started","pid","profile","session"}, in this order.
nlohmann::ordered_json serialize_account_browser_launch(const AccountBrowserLaunch& launch);

// {"id","path","size","mime"}, in this order.
nlohmann::ordered_json serialize_stored_asset(const StoredAsset& asset);

// The page's forms: {"executionId","runId","approvalId","versionDigest","summary"}
// and {"executionId","status","workId"}, in this order.
nlohmann::ordered_json serialize_request_outcome(const PublishRequestOutcome& outcome);
nlohmann::ordered_json serialize_approve_outcome(const ApproveOutcome& outcome);

// {"alreadyTerminal"|"needsManualReview"|"verified": text}, or the bare string
// "resubmitAllowed".
nlohmann::ordered_json serialize_recovery_decision(const RecoveryDecision& decision);
// {"executionId","decision","status","steps"}, in this order.
nlohmann::ordered_json serialize_resume_outcome(const ResumeOutcome& outcome);

}  // namespace veltrim::host
