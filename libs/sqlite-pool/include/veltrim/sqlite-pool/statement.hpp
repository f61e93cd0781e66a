#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veltrim/sqlite-pool/error.hpp"

struct sqlite3_stmt;

namespace veltrim::sqlite_pool {

// One positional parameter. Texts are copied by SQLite when bound, so a Param may
// refer to a temporary that lives until the bind call returns.
class Param {
  public:
    Param(std::nullptr_t) : value_(nullptr) {}
    Param(std::int64_t v) : value_(v) {}
    Param(std::int32_t v) : value_(static_cast<std::int64_t>(v)) {}
    Param(std::uint32_t v) : value_(static_cast<std::int64_t>(v)) {}
    Param(double v) : value_(v) {}
    Param(std::string_view v) : value_(v) {}
    Param(const std::string& v) : value_(std::string_view(v)) {}
    Param(const char* v) : value_(std::string_view(v)) {}
    Param(const std::optional<std::string>& v) {
        if (v) {
            value_ = std::string_view(*v);
        } else {
            value_ = nullptr;
        }
    }

    using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string_view>;
    const Value& value() const { return value_; }

  private:
    Value value_;
};

struct CachedStatement;

// A prepared statement borrowed from its connection's cache (or owned, when the
// cached copy is busy). Destroying it resets the statement and clears its bindings.
// Columns of the current row are read by name.
class Statement {
  public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    // SQLite copies bound texts unless `in_place`: then the texts must outlive the
    // statement's run, as they do when binding, running and releasing happen in one call.
    std::expected<void, SqlError> bind(std::span<const Param> params, bool in_place = false);
    std::expected<void, SqlError> bind(std::initializer_list<Param> params, bool in_place = false) {
        return bind(std::span<const Param>(params.begin(), params.size()), in_place);
    }

    // Advances to the next row: true when a row is available, false when done.
    std::expected<bool, SqlError> step();

    // Steps to completion and answers the number of rows the statement changed.
    std::expected<std::uint64_t, SqlError> run();

    bool is_null(std::string_view column) const;
    std::expected<std::string, SqlError> text(std::string_view column) const;
    std::expected<std::optional<std::string>, SqlError> optional_text(
        std::string_view column) const;
    // The same text in SQLite's own buffer, valid until the statement steps on or
    // is released: a long text that is only read through need not be copied.
    std::expected<std::string_view, SqlError> text_view(std::string_view column) const;
    std::expected<std::int64_t, SqlError> int64(std::string_view column) const;
    std::expected<std::optional<std::int64_t>, SqlError> optional_int64(
        std::string_view column) const;

    // Column names of the result, in order.
    std::vector<std::string> column_names() const;

    sqlite3_stmt* raw() const { return stmt_; }

  private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, CachedStatement* cached);

    std::expected<int, SqlError> column_index(std::string_view column) const;
    std::expected<std::optional<std::string_view>, SqlError> optional_text_view(
        std::string_view column) const;
    SqlError last_error() const;

    sqlite3_stmt* stmt_ = nullptr;
    CachedStatement* cached_ = nullptr;  // null when this Statement owns stmt_
    mutable std::vector<std::string_view> names_;
};

}  // namespace veltrim::sqlite_pool
