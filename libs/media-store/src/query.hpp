#pragma once

// Small helpers that run one statement on a borrowed connection and decode its
// rows; every store operation is a short sequence of these.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "veltrim/media-domain/errors.hpp"
#include "veltrim/sqlite-pool/connection.hpp"

namespace veltrim::media_store::detail {

using sqlite_pool::Connection;
using sqlite_pool::Param;
using sqlite_pool::SqlError;
using sqlite_pool::Statement;

template <class T>
using SqlResult = std::expected<T, SqlError>;

template <class Decode>
using Decoded = typename std::invoke_result_t<Decode, const Statement&>::value_type;

inline std::unexpected<media_domain::StoreError> database_error(const SqlError& error) {
    return std::unexpected(media_domain::StoreError::database(error.text()));
}

// Converts a SQL-layer answer into the store's answer.
template <class T>
std::expected<T, media_domain::StoreError> from_sql(SqlResult<T>&& result) {
    if (!result) return database_error(result.error());
    return std::move(*result);
}

inline SqlResult<Statement> prepared(Connection& connection, std::string_view sql,
                                     std::initializer_list<Param> params) {
    auto statement = connection.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(params); !bound) return std::unexpected(bound.error());
    return statement;
}

template <class Decode>
SqlResult<std::vector<Decoded<Decode>>> fetch_all(Connection& connection, std::string_view sql,
                                                  std::initializer_list<Param> params, Decode decode) {
    auto statement = prepared(connection, sql, params);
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

template <class Decode>
SqlResult<std::optional<Decoded<Decode>>> fetch_optional(Connection& connection, std::string_view sql,
                                                         std::initializer_list<Param> params,
                                                         Decode decode) {
    auto statement = prepared(connection, sql, params);
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Decoded<Decode>>();
    auto record = decode(*statement);
    if (!record) return std::unexpected(record.error());
    return std::optional<Decoded<Decode>>(std::move(*record));
}

// A missing row is the SQL layer's no-row error.
template <class Decode>
SqlResult<Decoded<Decode>> fetch_one(Connection& connection, std::string_view sql,
                                     std::initializer_list<Param> params, Decode decode) {
    auto row = fetch_optional(connection, sql, params, decode);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(SqlError::row_not_found());
    return std::move(**row);
}

// The one integer of a "SELECT COUNT(*) ..." statement.
inline SqlResult<std::int64_t> fetch_count(Connection& connection, std::string_view sql,
                                           std::initializer_list<Param> params) {
    auto statement = prepared(connection, sql, params);
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(SqlError::row_not_found());
    return statement->int64("COUNT(*)");
}

}  // namespace veltrim::media_store::detail
