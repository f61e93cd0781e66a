#pragma once

// The publishing commands' answers as whole texts, filled from what the business
// store holds, for tests that drive the commands as the page does.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "publish_fixture.hpp"

namespace veltrim::host::testing {

// An account of neither platform: its publications end "pending" at once, with
// no browser, so the whole road of a publication runs without one.
inline const std::string kInsertAccountWithoutPlatform =
    "INSERT INTO accounts (id, platform, name, note, profile_ref, mode) "
    "VALUES ('shop-1', '\"douyin\"', '门店号', '', '独立环境 9', '连续运营')";

// The `save_content` arguments of a content of that account.
// The one asset of content_edit_args, imported: a request publishes only what the data
// folder holds.
inline void import_content_asset(const std::filesystem::path& data_dir) {
    std::filesystem::create_directories(data_dir / "assets");
    std::ofstream(data_dir / "assets" / "cover.png") << "cover";
}

inline std::string content_edit_args(const std::string& title) {
    return R"({"edit":{"accountId":"shop-1","format":"图文","title":")" + title +
           R"(","body":"到店第二杯半价","script":"","scheduledTime":"","assets":[{"id":"cover.png","kind":"image"}]}})";
}

using Columns = std::map<std::string, std::string>;

// The newest execution of a content, its columns by name (NULL as "NULL").
inline Columns newest_execution(const std::filesystem::path& app_db,
                                const std::string& content_id) {
    static constexpr const char* kColumns[] = {
        "id",     "content_id",  "account_id",  "action",    "version_digest",
        "run_id", "intent_id",   "approval_id", "status",    "steps",
        "error",  "takeover_by", "created_at",  "updated_at"};
    std::string sql = "SELECT ";
    for (const char* column : kColumns) sql += std::string(column) + ", ";
    sql += "1 FROM executions WHERE content_id = '" + content_id + "' ORDER BY rowid DESC LIMIT 1";
    const Rows found = rows(app_db, sql);
    Columns out;
    if (found.size() != 1) return out;
    std::size_t start = 0;
    for (const char* column : kColumns) {
        const std::size_t end = found[0].find('|', start);
        out[column] = found[0].substr(start, end - start);
        start = end + 1;
    }
    return out;
}

inline std::string request_answer(const Columns& e, const std::string& title) {
    return R"({"executionId":")" + e.at("id") + R"(","runId":")" + e.at("run_id") +
           R"(","approvalId":")" + e.at("approval_id") + R"(","versionDigest":")" +
           e.at("version_digest") + R"(","summary":")" + e.at("account_id") + " · " + title +
           R"("})";
}

// An execution without error, as the page receives it.
inline std::string execution_answer(const Columns& e) {
    const auto text_or_null = [](const std::string& value) {
        return value == "NULL" ? value : "\"" + value + "\"";
    };
    return R"({"id":")" + e.at("id") + R"(","contentId":")" + e.at("content_id") +
           R"(","accountId":")" + e.at("account_id") + R"(","action":")" + e.at("action") +
           R"(","versionDigest":")" + e.at("version_digest") + R"(","runId":")" + e.at("run_id") +
           R"(","intentId":")" + e.at("intent_id") + R"(","approvalId":")" + e.at("approval_id") +
           R"(","status":")" + e.at("status") + R"(","steps":)" + e.at("steps") +
           R"(,"error":null,"takeoverBy":)" + text_or_null(e.at("takeover_by")) +
           R"(,"createdAt":")" + e.at("created_at") + R"(","updatedAt":")" + e.at("updated_at") +
           R"("})";
}

}  // namespace veltrim::host::testing
