#pragma once

// Statement helpers shared by the store and the executor: every statement borrows
// a pool connection for itself alone, and every SQL failure becomes Storage.

#include <expected>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>

#include "veltrim/agent-harness/error.hpp"
#include "veltrim/sqlite-pool/pool.hpp"

namespace veltrim::agent_harness::sql {

using sqlite_pool::Param;
using sqlite_pool::Statement;

// Runs a statement that writes; answers the number of changed rows.
inline std::expected<std::uint64_t, HarnessError> execute(sqlite_pool::Pool& pool, std::string_view text,
                                                          std::initializer_list<Param> params) {
    auto changed = pool.execute(text, params);
    if (!changed) return std::unexpected(storage_error(changed.error()));
    return *changed;
}

// The same on a connection already borrowed, for statements that share one transaction.
inline std::expected<std::uint64_t, HarnessError> execute(sqlite_pool::Connection& connection, std::string_view text,
                                                          std::initializer_list<Param> params) {
    auto changed = connection.execute(text, params);
    if (!changed) return std::unexpected(storage_error(changed.error()));
    return *changed;
}

// Runs a query asking for at most one row and hands that row to `read`, which
// answers std::expected<T, HarnessError>. No row answers none.
template <class Read>
auto query_optional(sqlite_pool::Connection& connection, std::string_view text, std::initializer_list<Param> params,
                    Read read)
    -> std::expected<std::optional<typename std::invoke_result_t<Read, const Statement&>::value_type>,
                     HarnessError> {
    using T = typename std::invoke_result_t<Read, const Statement&>::value_type;
    auto statement = connection.prepare(text);
    if (!statement) return std::unexpected(storage_error(statement.error()));
    if (auto bound = statement->bind(params); !bound) return std::unexpected(storage_error(bound.error()));
    auto row = statement->step();
    if (!row) return std::unexpected(storage_error(row.error()));
    if (!*row) return std::optional<T>{};
    auto value = read(*statement);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
}

// The same on a connection of its own from the pool.
template <class Read>
auto query_optional(sqlite_pool::Pool& pool, std::string_view text, std::initializer_list<Param> params, Read read)
    -> decltype(query_optional(std::declval<sqlite_pool::Connection&>(), text, params, std::move(read))) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    return query_optional(**connection, text, params, std::move(read));
}

// Like query_optional, for a query whose row must exist.
template <class Database, class Read>
auto query_one(Database& database, std::string_view text, std::initializer_list<Param> params, Read read)
    -> std::expected<typename std::invoke_result_t<Read, const Statement&>::value_type, HarnessError> {
    auto row = query_optional(database, text, params, std::move(read));
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(storage_error(sqlite_pool::SqlError::row_not_found()));
    return std::move(**row);
}

// Column readers that report the access layer's failure as Storage.
inline std::expected<std::string, HarnessError> text(const Statement& row, std::string_view column) {
    auto value = row.text(column);
    if (!value) return std::unexpected(storage_error(value.error()));
    return std::move(*value);
}

inline std::expected<std::optional<std::string>, HarnessError> optional_text(const Statement& row,
                                                                             std::string_view column) {
    auto value = row.optional_text(column);
    if (!value) return std::unexpected(storage_error(value.error()));
    return std::move(*value);
}

inline std::expected<std::int64_t, HarnessError> int64(const Statement& row, std::string_view column) {
    auto value = row.int64(column);
    if (!value) return std::unexpected(storage_error(value.error()));
    return *value;
}

}  // namespace veltrim::agent_harness::sql
