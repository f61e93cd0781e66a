/*
 * Provides a HarnessStore opened on a fresh database file in a temporary folder, plus helpers that
 * run raw SQL through the store's pool. query_rows turns every cell into text, so whole tables
 * compare as nested string vectors. exec fails the test when a statement errors. new_run creates a
 * plain run and returns its id, or an empty string after a recorded failure.
 */
#pragma once

// A run ledger in a temporary folder, plus raw SQL access for arranging rows and
// reading back exactly what was stored.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "veltrim/agent-harness/store.hpp"
#include "veltrim/sqlite-pool/pool.hpp"
#include "veltrim/testing/temp_dir.hpp"

namespace veltrim::agent_harness::testing {

using Rows = std::vector<std::vector<std::string>>;

// Every row of a query, each column as text; NULL reads as "NULL".
inline Rows query_rows(sqlite_pool::Pool& pool, const std::string& sql) {
    Rows rows;
    auto connection = pool.acquire();
    EXPECT_TRUE(connection.has_value());
    if (!connection) return rows;
    auto statement = (*connection)->prepare(sql);
    EXPECT_TRUE(statement.has_value()) << sql << ": " << statement.error().text();
    if (!statement) return rows;
    const auto columns = statement->column_names();
    while (true) {
        auto more = statement->step();
        EXPECT_TRUE(more.has_value()) << sql;
        // Stops at the end of the rows or on a step error, which has already been recorded as a
        // test failure.
        if (!more || !*more) break;
        std::vector<std::string> row;
        for (const auto& column : columns) {
            if (statement->is_null(column)) {
                row.push_back("NULL");
            } else if (auto text = statement->optional_text(column); text) {
                row.push_back(**text);
            } else {
                // A cell that is neither null nor text is read through int64 and printed in
                // decimal, so counts and flags compare as strings such as 1.
                row.push_back(std::to_string(*statement->int64(column)));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

inline void exec(sqlite_pool::Pool& pool, const std::string& sql) {
    auto done = pool.execute(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().text();
}

class LedgerTest : public ::testing::Test {
  protected:
    // open() returns the store, so it throws on failure instead of using a gtest ASSERT.
    LedgerTest() : store_(open()) {}

    HarnessStore open() {
        auto store = open_harness_store(dir_ / "harness.db");
        if (!store) throw std::runtime_error(store.error().text());
        return std::move(*store);
    }

    Rows rows(const std::string& sql) { return query_rows(*store_.pool(), sql); }
    void exec(const std::string& sql) { testing::exec(*store_.pool(), sql); }

    // A fresh run with no policy; answers its id.
    std::string new_run(const std::string& key = "publish-content-1-abc") {
        auto run =
            store_.create_run(new_run_request(key, "veltrim-media", nlohmann::json::object()));
        if (!run) ADD_FAILURE() << run.error().display();
        return run ? run->run_id : std::string();
    }

    // dir_ is declared before store_, so the folder exists when open() runs and outlives the store
    // on destruction.
    veltrim::testing::TempDir dir_{"harness"};
    HarnessStore store_;
};

}  // namespace veltrim::agent_harness::testing
