/*
 * Wraps one sqlite3_stmt for binding, stepping and reading columns by name. A Statement either
 * borrows a slot in its connection's cache or owns a private statement. A borrowed slot is reset,
 * cleared of bindings and marked free on destruction; an owned statement is finalized. Readers are
 * layered: optional_text_view and optional_int64 find the index and check the stored type, the
 * non-optional forms turn NULL into a decode error, and text and optional_text copy out of
 * SQLite's buffer. Column names are gathered on the first lookup and kept as views.
 */
#include "veltrim/sqlite-pool/statement.hpp"

#include <sqlite3.h>

#include <cstring>

#include "veltrim/sqlite-pool/connection.hpp"

namespace veltrim::sqlite_pool {

Statement::Statement(sqlite3_stmt* stmt, CachedStatement* cached) : stmt_(stmt), cached_(cached) {}

// The source is nulled so its destructor neither resets nor finalizes the statement this one now
// holds.
Statement::Statement(Statement&& other) noexcept
    : stmt_(other.stmt_), cached_(other.cached_), names_(std::move(other.names_)) {
    other.stmt_ = nullptr;
    other.cached_ = nullptr;
}

Statement::~Statement() {
    if (stmt_ == nullptr) return;
    if (cached_ != nullptr) {
        sqlite3_reset(stmt_);
        // Resetting and clearing before the slot is marked free lets the next prepare of the same
        // text start with no earlier row position or values.
        sqlite3_clear_bindings(stmt_);
        cached_->in_use = false;
    } else {
        sqlite3_finalize(stmt_);
    }
}

SqlError Statement::last_error() const {
    sqlite3* db = sqlite3_db_handle(stmt_);
    return SqlError::database(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

std::expected<void, SqlError> Statement::bind(std::span<const Param> params, bool in_place) {
    // SQLite parameter indices start at 1, and the nth Param binds to the nth placeholder. One
    // Param too many makes the bind fail with SQLite's range error, as the tests' code 25 case
    // shows.
    int index = 1;
    for (const Param& param : params) {
        int rc = SQLITE_OK;
        const auto& v = param.value();
        if (std::holds_alternative<std::nullptr_t>(v)) {
            rc = sqlite3_bind_null(stmt_, index);
        } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
            rc = sqlite3_bind_int64(stmt_, index, *i);
        } else if (const auto* d = std::get_if<double>(&v)) {
            rc = sqlite3_bind_double(stmt_, index, *d);
        } else {
            const auto s = std::get<std::string_view>(v);
            // SQLITE_STATIC makes SQLite read the caller's bytes in place, so they must stay alive
            // while the statement runs; SQLITE_TRANSIENT makes SQLite copy them first.
            rc = sqlite3_bind_text64(stmt_, index, s.data(), s.size(),
                                     in_place ? SQLITE_STATIC : SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        // Stops at the first failing parameter; those bound before it stay bound until the
        // destructor clears them.
        if (rc != SQLITE_OK) return std::unexpected(last_error());
        ++index;
    }
    return {};
}

std::expected<bool, SqlError> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(last_error());
}

std::expected<std::uint64_t, SqlError> Statement::run() {
    while (true) {
        auto more = step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
    }
    // Counts the rows changed by the last INSERT, UPDATE or DELETE completed on the connection, so
    // a SELECT answers the count left by an earlier statement.
    return static_cast<std::uint64_t>(sqlite3_changes64(sqlite3_db_handle(stmt_)));
}

std::vector<std::string> Statement::column_names() const {
    std::vector<std::string> out;
    const int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i) out.emplace_back(sqlite3_column_name(stmt_, i));
    return out;
}

std::expected<int, SqlError> Statement::column_index(std::string_view column) const {
    // Names are taken after the statement ran, so a re-prepare after a schema
    // change (SELECT * over an altered table) is seen.
    if (names_.empty()) {
        const int count = sqlite3_column_count(stmt_);
        names_.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) names_.emplace_back(sqlite3_column_name(stmt_, i));
    }
    for (std::size_t i = 0; i < names_.size(); ++i) {
        // Linear search where the first match wins: with duplicate names the leftmost column is
        // read.
        if (names_[i] == column) return static_cast<int>(i);
    }
    return std::unexpected(SqlError::column_not_found(std::string(column)));
}

bool Statement::is_null(std::string_view column) const {
    auto index = column_index(column);
    // A column that is not found counts as NULL here rather than as an error.
    return !index || sqlite3_column_type(stmt_, *index) == SQLITE_NULL;
}

std::expected<std::optional<std::string_view>, SqlError> Statement::optional_text_view(
    std::string_view column) const {
    auto index = column_index(column);
    if (!index) return std::unexpected(index.error());
    // Types are matched strictly: an INTEGER or REAL value is refused rather than converted, so
    // reading an integer size as text fails with "mismatched types; expected TEXT".
    switch (sqlite3_column_type(stmt_, *index)) {
        case SQLITE_NULL:
            return std::optional<std::string_view>{};
        case SQLITE_TEXT: {
            // The text is fetched before its byte count, the order SQLite asks for so that the
            // count matches the returned bytes.
            const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, *index));
            const int size = sqlite3_column_bytes(stmt_, *index);
            return std::optional<std::string_view>(
                std::string_view(data, static_cast<std::size_t>(size)));
        }
        default:
            return std::unexpected(
                SqlError::column_decode(std::string(column), "mismatched types; expected TEXT"));
    }
}

std::expected<std::optional<std::string>, SqlError> Statement::optional_text(
    std::string_view column) const {
    auto value = optional_text_view(column);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::optional<std::string>{};
    return std::optional<std::string>(std::string(**value));
}

std::expected<std::string_view, SqlError> Statement::text_view(std::string_view column) const {
    auto value = optional_text_view(column);
    if (!value) return std::unexpected(value.error());
    // A NULL cell becomes a decode error that names the column.
    if (!*value)
        return std::unexpected(SqlError::column_decode(std::string(column), "unexpected null"));
    return **value;
}

std::expected<std::string, SqlError> Statement::text(std::string_view column) const {
    auto value = text_view(column);
    if (!value) return std::unexpected(value.error());
    return std::string(*value);
}

std::expected<std::optional<std::int64_t>, SqlError> Statement::optional_int64(
    std::string_view column) const {
    auto index = column_index(column);
    if (!index) return std::unexpected(index.error());
    switch (sqlite3_column_type(stmt_, *index)) {
        case SQLITE_NULL:
            return std::optional<std::int64_t>{};
        case SQLITE_INTEGER:
            // Only stored integers pass: a REAL such as 2.0 or a text such as 'seven' is refused,
            // not converted.
            return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, *index));
        default:
            return std::unexpected(
                SqlError::column_decode(std::string(column), "mismatched types; expected INTEGER"));
    }
}

std::expected<std::int64_t, SqlError> Statement::int64(std::string_view column) const {
    auto value = optional_int64(column);
    if (!value) return std::unexpected(value.error());
    if (!*value)
        return std::unexpected(SqlError::column_decode(std::string(column), "unexpected null"));
    return **value;
}

}  // namespace veltrim::sqlite_pool
