#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrim/media-domain/content_rules.hpp"

namespace veltrim::media_store {

using media_domain::ContentAsset;

// The two platforms an account can belong to. Xiaohongshu is the value an
// unreadable platform column falls back to.
enum class Platform { Xiaohongshu, Douyin };

// "xiaohongshu" or "douyin".
std::string_view platform_name(Platform platform);

// The form the accounts table stores: the name as a JSON string, quotes included.
std::string platform_json_text(Platform platform);

// Reads a platform column: exactly one of the two JSON strings, with JSON
// whitespace allowed around it. Anything else answers nothing; the caller decides.
std::optional<Platform> parse_platform(std::string_view json_text);

struct Account {
    std::string id;
    Platform platform = Platform::Xiaohongshu;
    std::string name;
    std::string note;
    std::string profile_ref;
    std::string mode;
    std::string status;
    std::string fans;
    std::string views;
    std::string interactions;

    bool operator==(const Account&) const = default;
};

// A content with its assets in position order.
struct Content {
    std::string id;
    std::string account_id;
    std::string title;
    std::string body;
    std::string script;
    std::string format;
    std::string status;
    std::string scheduled_time;
    std::vector<ContentAsset> assets;

    bool operator==(const Content&) const = default;
};

struct Task {
    std::string id;
    std::string content_id;
    std::string title;
    std::string detail;
    std::string status;
    std::string created_at;

    bool operator==(const Task&) const = default;
};

struct Plan {
    std::string id;
    std::string account_id;
    std::string frequency;
    std::uint32_t executed_count = 0;
    std::uint32_t quantity_limit = 0;
    std::vector<std::string> content_scope;
    std::string scheduled_at;
    std::string status;
    std::string created_at;
    std::string updated_at;

    bool operator==(const Plan&) const = default;
};

struct Execution {
    std::string id;
    std::string content_id;
    std::string account_id;
    std::string action;
    std::string version_digest;
    std::optional<std::string> run_id;
    std::optional<std::string> intent_id;
    std::optional<std::string> approval_id;
    std::string status;
    std::vector<std::string> steps;
    std::optional<std::string> error;
    std::optional<std::string> takeover_by;
    std::string created_at;
    std::string updated_at;

    bool operator==(const Execution&) const = default;
};

struct Receipt {
    std::string id;
    std::string execution_id;
    std::optional<std::string> work_id;
    std::string work_url;  // empty when no address is known, never absent
    std::string status;
    std::string evidence;
    std::string observed_at;

    bool operator==(const Receipt&) const = default;
};

// Everything the workbench page needs when it loads.
struct WorkbenchSnapshot {
    std::string project;
    std::vector<Account> accounts;
    std::vector<Content> contents;  // most recently updated first
    std::vector<Task> tasks;        // newest first
    nlohmann::ordered_json persisted_state = nlohmann::ordered_json::object();
};

// What the editor sends to save a content. An absent id means a new content.
struct ContentEdit {
    std::optional<std::string> id;
    std::string account_id;
    std::string format;
    std::string title;
    std::string body;
    std::string script;
    std::string scheduled_time;
    std::vector<ContentAsset> assets;  // in the order the owner arranged them
};

struct TaskCreate {
    std::string content_id;
    std::string title;
    std::string detail;
    std::string status;
};

struct NewExecution {
    std::string content_id;
    std::string account_id;
    std::string action;
    std::string version_digest;
    std::string status;
    std::vector<std::string> steps;
    std::optional<std::string> run_id;
    std::optional<std::string> intent_id;
    std::optional<std::string> approval_id;
    // The title the execution publishes, as frozen in its call; the content's title
    // as it stands when absent.
    std::optional<std::string> title{};
};

struct NewReceipt {
    std::string execution_id;
    std::string work_url;
    std::string status;
    std::string evidence;
    std::optional<std::string> work_id;
};

// What a publication's end writes in one commit: the execution's new status, steps
// and error and, with them, its receipt, whose work id (when not empty) becomes the
// execution's claim on that work of its account.
struct ExecutionOutcome {
    std::string execution_id;
    // The execution moves on only from one of these statuses.
    std::vector<std::string> expected_statuses;
    std::string status;
    std::vector<std::string> steps;
    std::optional<std::string> error;
    std::optional<NewReceipt> receipt;
    // The receipt (and its claim) is written even when the execution moved on
    // meanwhile: the platform took the work whatever became of the execution.
    bool receipt_whatever_the_status = false;
};

// What record_execution_outcome wrote.
struct OutcomeRecorded {
    bool execution_updated = false;
    bool receipt_written = false;
    // The execution that already holds the receipt's work: then nothing was written.
    std::optional<std::string> work_held_by;

    bool operator==(const OutcomeRecorded&) const = default;
};

// Another execution of an account that reached the platform (its steps hold
// "submitted") and whose receipts name no work yet, as a read-back weighs the works
// listed for the account.
struct AccountPublication {
    std::string execution_id;
    std::string title;                        // the title it published
    std::optional<std::string> submitted_at;  // as execution_submitted_at answers it

    bool operator==(const AccountPublication&) const = default;
};

// A title an account's executions that reached the platform published, with the
// newest of them.
struct PublishedTitle {
    std::string title;
    std::string execution_id;

    bool operator==(const PublishedTitle&) const = default;
};

// An execution whose published title the store does not hold yet (one written by an
// earlier version of the program): where the run ledger has its call, and the title
// of its content as it stands.
struct UntitledExecution {
    std::string execution_id;
    std::optional<std::string> intent_id;
    std::string content_title;

    bool operator==(const UntitledExecution&) const = default;
};

// The title an execution published, for record_published_titles.
struct ExecutionTitle {
    std::string execution_id;
    std::string title;

    bool operator==(const ExecutionTitle&) const = default;
};

struct NewPlan {
    std::string account_id;
    std::string frequency;
    std::string scheduled_at;
    std::uint32_t quantity_limit = 0;
    std::vector<std::string> content_scope;
};

}  // namespace veltrim::media_store
