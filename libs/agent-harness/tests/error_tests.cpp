/*
 * Checks the text that display() gives for each HarnessError kind. Each text is a fixed kind
 * prefix followed by the detail, unchanged. The approval digest case phrases its detail as an
 * intent id.
 */
#include <gtest/gtest.h>

#include "veltrim/agent-harness/error.hpp"
#include "veltrim/sqlite-pool/error.hpp"

using veltrim::agent_harness::HarnessError;

TEST(HarnessError, DisplayTexts) {
    EXPECT_EQ(HarnessError::storage("x").display(), "storage failure: x");
    EXPECT_EQ(HarnessError::invalid_request("调用会话桥失败: y").display(),
              "invalid request: 调用会话桥失败: y");
    EXPECT_EQ(HarnessError::tool_denied("media.content.publish").display(),
              "tool denied: media.content.publish");
    EXPECT_EQ(HarnessError::approval_digest_mismatch("int_run_1_1").display(),
              "approval digest mismatch for intent int_run_1_1");
    EXPECT_EQ(HarnessError::not_found("run r").display(), "not found: run r");
    EXPECT_EQ(HarnessError::conflict("idempotency race lost").display(),
              "conflict: idempotency race lost");
    // storage_error wraps a sqlite_pool SqlError, so the database code and message appear in full
    // after the storage prefix.
    EXPECT_EQ(veltrim::agent_harness::storage_error(
                  veltrim::sqlite_pool::SqlError::database(5, "database is locked"))
                  .display(),
              "storage failure: error returned from database: (code: 5) database is locked");
}
