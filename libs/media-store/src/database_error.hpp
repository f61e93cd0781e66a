#pragma once

// The store's edge: every failure of the SQL access layer becomes the store's
// database error here, with the layer's own text.

#include <expected>
#include <utility>

#include "veltrim/media-domain/errors.hpp"
#include "veltrim/sqlite-pool/error.hpp"

namespace veltrim::media_store::detail {

inline std::unexpected<media_domain::StoreError> database_error(
    const sqlite_pool::SqlError& error) {
    return std::unexpected(media_domain::StoreError::database(error.text()));
}

// Converts a SQL-layer answer into the store's answer.
template <class T>
std::expected<T, media_domain::StoreError> from_sql(
    std::expected<T, sqlite_pool::SqlError>&& result) {
    if (!result) return database_error(result.error());
    return std::move(*result);
}

}  // namespace veltrim::media_store::detail
