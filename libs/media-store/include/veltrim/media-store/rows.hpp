#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "veltrim/media-store/records.hpp"
#include "veltrim/sqlite-pool/error.hpp"
#include "veltrim/sqlite-pool/statement.hpp"

namespace veltrim::media_store {

// Row decoders: each reads its columns by name from the current row, so any
// query with columns of those names will do. A column that breaks the schema's
// types (only possible after an outside edit of the file) is a SqlError.
std::expected<Account, sqlite_pool::SqlError> decode_account_row(const sqlite_pool::Statement& row);
// The asset list stays empty; the operations that load a content fill it.
std::expected<Content, sqlite_pool::SqlError> decode_content_row(const sqlite_pool::Statement& row);
std::expected<ContentAsset, sqlite_pool::SqlError> decode_content_asset_row(
    const sqlite_pool::Statement& row);
std::expected<Task, sqlite_pool::SqlError> decode_task_row(const sqlite_pool::Statement& row);
std::expected<Plan, sqlite_pool::SqlError> decode_plan_row(const sqlite_pool::Statement& row);
std::expected<Execution, sqlite_pool::SqlError> decode_execution_row(
    const sqlite_pool::Statement& row);
std::expected<Receipt, sqlite_pool::SqlError> decode_receipt_row(const sqlite_pool::Statement& row);

// The list columns (executions.steps, plans.content_scope) hold a compact JSON
// array of strings.
std::string encode_text_list(const std::vector<std::string>& items);

// Anything but a JSON array of strings (JSON whitespace around it allowed) reads
// as an empty list: these columns are only ever written by encode_text_list.
std::vector<std::string> decode_text_list(std::string_view json_text);

}  // namespace veltrim::media_store
