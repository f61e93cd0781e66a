#pragma once

// The data-access layer both stores use: each function runs one statement on a
// borrowed connection and decodes its rows with a decoder that answers
// std::expected<Record, SqlError> (see RowReader). Every failure stays the SQL
// layer's own; each store turns it into its own error once, at its edge.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "veltrim/sqlite-pool/connection.hpp"
#include "veltrim/sqlite-pool/error.hpp"
#include "veltrim/sqlite-pool/pool.hpp"
#include "veltrim/sqlite-pool/statement.hpp"

namespace veltrim::sqlite_pool {

template <class T>
using SqlResult = std::expected<T, SqlError>;

// The record a decoder answers for one row.
template <class Decode>
using Decoded = typename std::invoke_result_t<Decode&, const Statement&>::value_type;

// The statement prepared and its parameters bound, ready to step.
inline SqlResult<Statement> prepare_bound(Connection& connection, std::string_view sql,
                                          std::initializer_list<Param> params) {
    auto statement = connection.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(params); !bound) return std::unexpected(bound.error());
    return statement;
}

template <class Decode>
SqlResult<std::vector<Decoded<Decode>>> fetch_all(Connection& connection, std::string_view sql,
                                                  std::initializer_list<Param> params,
                                                  Decode decode) {
    auto statement = prepare_bound(connection, sql, params);
    if (!statement) return std::unexpected(statement.error());
    std::vector<Decoded<Decode>> rows;
    while (true) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) {
            // Lists are kept as long as an answer is being written; growth slack
            // would be held all that time (a whole snapshot's worth of it).
            rows.shrink_to_fit();
            return rows;
        }
        auto record = decode(*statement);
        if (!record) return std::unexpected(record.error());
        rows.push_back(std::move(*record));
    }
}

// The first row, if any; rows after it are never stepped to.
template <class Decode>
SqlResult<std::optional<Decoded<Decode>>> fetch_optional(Connection& connection,
                                                         std::string_view sql,
                                                         std::initializer_list<Param> params,
                                                         Decode decode) {
    auto statement = prepare_bound(connection, sql, params);
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Decoded<Decode>>();
    auto record = decode(*statement);
    if (!record) return std::unexpected(record.error());
    return std::optional<Decoded<Decode>>(std::move(*record));
}

// The same on a connection borrowed from the pool for this statement alone.
template <class Decode>
SqlResult<std::optional<Decoded<Decode>>> fetch_optional(Pool& pool, std::string_view sql,
                                                         std::initializer_list<Param> params,
                                                         Decode decode) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(connection.error());
    return fetch_optional(**connection, sql, params, std::move(decode));
}

// A missing row is the layer's no-row error.
template <class Database, class Decode>
SqlResult<Decoded<Decode>> fetch_one(Database& database, std::string_view sql,
                                     std::initializer_list<Param> params, Decode decode) {
    auto row = fetch_optional(database, sql, params, std::move(decode));
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(SqlError::row_not_found());
    return std::move(**row);
}

// The one integer of a "SELECT COUNT(*) ..." statement.
inline SqlResult<std::int64_t> fetch_count(Connection& connection, std::string_view sql,
                                           std::initializer_list<Param> params) {
    auto statement = prepare_bound(connection, sql, params);
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(SqlError::row_not_found());
    return statement->int64("COUNT(*)");
}

}  // namespace veltrim::sqlite_pool
