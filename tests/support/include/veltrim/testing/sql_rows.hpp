#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace veltrim::testing {

// Every row of `sql` as its columns joined by "|", NULL written as "NULL": a whole
// table's state in one comparable value, read behind the stores' backs.
inline std::vector<std::string> sql_rows(sqlite3* handle, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sqlite3_errmsg(handle);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            if (i > 0) row += "|";
            const auto* text = sqlite3_column_text(stmt, i);
            row += text == nullptr ? "NULL" : reinterpret_cast<const char*>(text);
        }
        out.push_back(row);
    }
    EXPECT_EQ(rc, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(handle);
    sqlite3_finalize(stmt);
    return out;
}

}  // namespace veltrim::testing
