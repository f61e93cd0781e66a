/*
 * Decodes SQLite rows into the store's records, and converts string lists to and from the JSON
 * array text their columns hold. Each decode_*_row reads columns by name through one RowReader,
 * then passes the filled record to r.finish, which returns either that record or an SqlError. List
 * columns are parsed by a SAX reader that accepts only a flat array of strings. The encoder writes
 * elements one at a time, so neither direction builds a JSON tree of the whole list.
 */
#include "veltrim/media-store/rows.hpp"

#include "veltrim/media-store/json.hpp"
#include "veltrim/sqlite-pool/row_reader.hpp"
#include "veltrim/support/json_reader.hpp"

namespace veltrim::media_store {

using sqlite_pool::SqlError;
using sqlite_pool::Statement;

namespace {

using sqlite_pool::RowReader;

// A list column, read through where it lies: a long list is not copied first.
std::vector<std::string> list(RowReader& r, std::string_view column) {
    // The view points into the current row's text, so it is decoded here, before the statement
    // moves on.
    const std::string_view text = r.text_view(column);
    // A failed read gives an empty list instead of parsing text that is not there; finish still
    // reports the failure.
    if (r.failed()) return {};
    return decode_text_list(text);
}

// The store writes only 0..4294967295; the low 32 bits are the count.
std::uint32_t count(RowReader& r, std::string_view column) {
    // The conversion keeps the low 32 bits: 4294967296 reads as 0, and -1 reads as 4294967295.
    return static_cast<std::uint32_t>(r.int64(column));
}

}  // namespace

std::expected<Account, SqlError> decode_account_row(const Statement& row) {
    RowReader r(row);
    Account account;
    // The column holds JSON text such as "\"douyin\"". An unparseable or unknown value decodes as
    // Xiaohongshu instead of failing the row.
    account.platform = parse_platform(r.text("platform")).value_or(Platform::Xiaohongshu);
    account.id = r.text("id");
    account.name = r.text("name");
    account.note = r.text("note");
    account.profile_ref = r.text("profile_ref");
    account.mode = r.text("mode");
    account.status = r.text("status");
    account.fans = r.text("fans");
    account.views = r.text("views");
    account.interactions = r.text("interactions");
    return r.finish(std::move(account));
}

std::expected<Content, SqlError> decode_content_row(const Statement& row) {
    RowReader r(row);
    Content content;
    content.id = r.text("id");
    content.account_id = r.text("account_id");
    content.title = r.text("title");
    content.body = r.text("body");
    content.script = r.text("script");
    content.format = r.text("format");
    content.status = r.text("status");
    content.scheduled_time = r.text("scheduled_time");
    return r.finish(std::move(content));
}

std::expected<ContentAsset, SqlError> decode_content_asset_row(const Statement& row) {
    RowReader r(row);
    ContentAsset asset;
    // The asset's id comes from the asset_id column, so a query feeding this decoder must select
    // that name.
    asset.id = r.text("asset_id");
    asset.kind = r.text("kind");
    return r.finish(std::move(asset));
}

std::expected<Task, SqlError> decode_task_row(const Statement& row) {
    RowReader r(row);
    Task task;
    task.id = r.text("id");
    task.content_id = r.text("content_id");
    task.title = r.text("title");
    task.detail = r.text("detail");
    task.status = r.text("status");
    task.created_at = r.text("created_at");
    return r.finish(std::move(task));
}

std::expected<Plan, SqlError> decode_plan_row(const Statement& row) {
    RowReader r(row);
    Plan plan;
    plan.content_scope = list(r, "content_scope");
    plan.id = r.text("id");
    plan.account_id = r.text("account_id");
    plan.frequency = r.text("frequency");
    // Both counts go through the 32-bit truncation in count, not through a range check.
    plan.executed_count = count(r, "executed_count");
    plan.quantity_limit = count(r, "quantity_limit");
    plan.scheduled_at = r.text("scheduled_at");
    plan.status = r.text("status");
    plan.created_at = r.text("created_at");
    plan.updated_at = r.text("updated_at");
    return r.finish(std::move(plan));
}

std::expected<Execution, SqlError> decode_execution_row(const Statement& row) {
    RowReader r(row);
    Execution execution;
    execution.steps = list(r, "steps");
    execution.id = r.text("id");
    execution.content_id = r.text("content_id");
    execution.account_id = r.text("account_id");
    execution.action = r.text("action");
    execution.version_digest = r.text("version_digest");
    // NULL in these nullable columns becomes an empty optional; an empty string stays a present
    // value.
    execution.run_id = r.optional_text("run_id");
    execution.intent_id = r.optional_text("intent_id");
    execution.approval_id = r.optional_text("approval_id");
    execution.status = r.text("status");
    execution.error = r.optional_text("error");
    execution.takeover_by = r.optional_text("takeover_by");
    execution.created_at = r.text("created_at");
    execution.updated_at = r.text("updated_at");
    return r.finish(std::move(execution));
}

std::expected<Receipt, SqlError> decode_receipt_row(const Statement& row) {
    RowReader r(row);
    Receipt receipt;
    receipt.id = r.text("id");
    receipt.execution_id = r.text("execution_id");
    receipt.work_id = r.optional_text("work_id");
    receipt.work_url = r.text("work_url");
    receipt.status = r.text("status");
    receipt.evidence = r.text("evidence");
    receipt.observed_at = r.text("observed_at");
    return r.finish(std::move(receipt));
}

// For example, {"a","b"} gives ["a","b"], and an empty vector gives "[]", the same as the columns'
// default. Each element goes through json_text, so quotes and control characters are escaped the
// same way as in the rest of the store's JSON.
std::string encode_text_list(const std::vector<std::string>& items) {
    // Element by element: a tree of the whole list would hold every text twice.
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text.push_back(',');
        text += json_text(nlohmann::ordered_json(items[i]));
    }
    text.push_back(']');
    return text;
}

namespace {

// Reads an array of strings straight into the list, giving up at anything else:
// no tree of the value is built first.
class TextListReader : public nlohmann::json_sax<nlohmann::json> {
  public:
    std::vector<std::string> items;

    // Returning false stops sax_parse, which then reports failure; every non-string scalar does
    // this.
    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    // Only strings directly inside the outer array are kept. A lone top-level string such as
    // "\"a\"" arrives at depth 0 and is refused.
    bool string(string_t& value) override {
        if (depth_ != 1) return false;
        items.push_back(std::move(value));
        return true;
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return false; }
    bool key(string_t&) override { return false; }
    bool end_object() override { return false; }
    // The outer array raises depth_ to 1. A nested array, as in [["a"]], reaches 2 and stops the
    // parse.
    bool start_array(std::size_t) override { return ++depth_ == 1; }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
        return false;
    }

  private:
    // Counts the arrays that are currently open.
    int depth_ = 0;
};

}  // namespace

// Any failure gives an empty list, never a partial one: ["a",1] yields {} and not {"a"}. When
// support::json_text_refusal flags the text, it is not parsed at all.
std::vector<std::string> decode_text_list(std::string_view json_text) {
    if (support::json_text_refusal(json_text)) return {};
    TextListReader reader;
    if (!nlohmann::json::sax_parse(json_text, &reader)) return {};
    return std::move(reader.items);
}

}  // namespace veltrim::media_store
