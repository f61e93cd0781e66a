#pragma once

#include <string>

namespace veltrim::sqlite_pool {

// A failure of the SQL access layer. `text()` is the layer's own description,
// which the stores put after their prefixes.
struct SqlError {
    enum class Kind {
        Database,      // reported by SQLite: code + message
        PoolTimedOut,  // no connection became free in time
        PoolClosed,    // the pool is shutting down
        RowNotFound,   // a query that must return a row returned none
        ColumnNotFound,
        ColumnDecode,
        RowRefused,  // a decoder refused what a row holds; the text is its own
    };

    Kind kind = Kind::Database;
    int code = 0;         // SQLite's extended result code for Kind::Database
    std::string message;  // SQLite's message, or the column name / decode detail

    std::string text() const;

    static SqlError database(int code, std::string message);
    static SqlError row_not_found();
    static SqlError column_not_found(std::string column);
    static SqlError column_decode(std::string column, std::string detail);
    static SqlError row_refused(std::string message);
};

}  // namespace veltrim::sqlite_pool
