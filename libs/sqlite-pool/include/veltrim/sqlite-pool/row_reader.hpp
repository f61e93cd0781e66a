#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "veltrim/sqlite-pool/error.hpp"
#include "veltrim/sqlite-pool/statement.hpp"

namespace veltrim::sqlite_pool {

// Reads named columns of the current row into a record, remembering the first
// failure, so a decoder reads as a plain list of fields. After a failure every
// read answers an empty value without touching the row, and finish answers that
// failure: the first column that failed, in the decoder's order of reading, is
// the one reported.
class RowReader {
  public:
    explicit RowReader(const Statement& row) : row_(row) {}

    std::string text(std::string_view column) { return read(column, &Statement::text); }
    std::optional<std::string> optional_text(std::string_view column) {
        return read(column, &Statement::optional_text);
    }
    // Valid until the statement steps on: a long text that is only read through
    // need not be copied.
    std::string_view text_view(std::string_view column) {
        return read(column, &Statement::text_view);
    }
    std::int64_t int64(std::string_view column) { return read(column, &Statement::int64); }

    // A refusal of the decoder's own (a stored word it does not know, ...), kept
    // unless an earlier failure stands.
    void fail(SqlError error) {
        if (!error_) error_ = std::move(error);
    }

    bool failed() const { return error_.has_value(); }

    template <class Record>
    std::expected<Record, SqlError> finish(Record record) {
        if (error_) return std::unexpected(std::move(*error_));
        return record;
    }

  private:
    template <class T>
    T read(std::string_view column,
           std::expected<T, SqlError> (Statement::*get)(std::string_view) const) {
        if (error_) return T{};
        auto value = (row_.*get)(column);
        if (!value) {
            error_ = std::move(value.error());
            return T{};
        }
        return std::move(*value);
    }

    const Statement& row_;
    std::optional<SqlError> error_;
};

}  // namespace veltrim::sqlite_pool
