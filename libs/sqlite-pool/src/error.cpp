/*
 * Builds and renders SqlError values: each factory fills the kind, a numeric code that only
 * database errors carry, and a message, and text turns that triple into the line shown to callers.
 * For decode errors the column name is folded into the message when the error is made, so text
 * only adds the shared prefix.
 */
#include "veltrim/sqlite-pool/error.hpp"

namespace veltrim::sqlite_pool {

std::string SqlError::text() const {
    switch (kind) {
        case Kind::Database:
            return "error returned from database: (code: " + std::to_string(code) + ") " + message;
        case Kind::PoolTimedOut:
            return "pool timed out while waiting for an open connection";
        case Kind::PoolClosed:
            return "attempted to acquire a connection on a closed pool";
        case Kind::RowNotFound:
            return "no rows returned by a query that expected to return at least one row";
        case Kind::ColumnNotFound:
            return "no column found for name: " + message;
        case Kind::ColumnDecode:
            return "error occurred while decoding " + message;
        case Kind::RowRefused:
            return message;
    }
    // Reached when kind matches none of the cases above; the raw message is answered then.
    return message;
}

SqlError SqlError::database(int code, std::string message) {
    return SqlError{Kind::Database, code, std::move(message)};
}

SqlError SqlError::row_not_found() {
    return SqlError{Kind::RowNotFound, 0, {}};
}

SqlError SqlError::column_not_found(std::string column) {
    return SqlError{Kind::ColumnNotFound, 0, std::move(column)};
}

// Example: column "note" with detail "unexpected null" gives the message column "note": unexpected
// null, which text shows after "error occurred while decoding ".
SqlError SqlError::column_decode(std::string column, std::string detail) {
    return SqlError{Kind::ColumnDecode, 0, "column \"" + column + "\": " + detail};
}

SqlError SqlError::row_refused(std::string message) {
    return SqlError{Kind::RowRefused, 0, std::move(message)};
}

}  // namespace veltrim::sqlite_pool
