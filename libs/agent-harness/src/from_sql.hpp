#pragma once

// The ledger's edge: every failure of the SQL access layer becomes Storage here,
// with the layer's own text.

#include <expected>
#include <utility>

#include "veltrim/agent-harness/error.hpp"
#include "veltrim/sqlite-pool/error.hpp"

namespace veltrim::agent_harness {

template <class T>
std::expected<T, HarnessError> from_sql(std::expected<T, sqlite_pool::SqlError>&& result) {
    if (!result) return std::unexpected(storage_error(result.error()));
    return std::move(*result);
}

}  // namespace veltrim::agent_harness
