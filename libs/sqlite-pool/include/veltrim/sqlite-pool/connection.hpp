#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "veltrim/sqlite-pool/error.hpp"
#include "veltrim/sqlite-pool/statement.hpp"

struct sqlite3;

namespace veltrim::sqlite_pool {

struct ConnectOptions {
    std::filesystem::path path;
    std::chrono::milliseconds busy_timeout{5'000};
    std::size_t statement_cache_capacity = 100;
};

struct CachedStatement {
    std::string sql;
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
};

// One SQLite connection: creates the file when missing (never its folder), turns
// foreign keys on, commits durably (synchronous EXTRA: a returned commit survives a
// power cut), waits up to the busy timeout for locks and keeps a small LRU cache of
// prepared statements. Used by one thread at a time.
class Connection {
  public:
    static std::expected<std::unique_ptr<Connection>, SqlError> open(const ConnectOptions& options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::expected<Statement, SqlError> prepare(std::string_view sql);

    // Prepares, binds and runs one statement; answers the number of changed rows.
    std::expected<std::uint64_t, SqlError> execute(std::string_view sql,
                                                   std::initializer_list<Param> params = {});

    // Runs SQL text without parameters and without caching (BEGIN, COMMIT, ...).
    std::expected<void, SqlError> execute_batch(std::string_view sql);

    // A cheap round trip that proves the connection still answers.
    bool ping();

    sqlite3* handle() const { return db_; }
    std::size_t cached_statement_count() const { return cache_.size(); }

  private:
    explicit Connection(sqlite3* db, std::size_t cache_capacity);
    SqlError last_error() const;

    sqlite3* db_ = nullptr;
    std::size_t cache_capacity_;
    std::list<CachedStatement> cache_;  // most recently used first
    std::unordered_map<std::string_view, std::list<CachedStatement>::iterator> index_;
};

// BEGIN ... COMMIT on one connection; rolled back when dropped without commit.
class Transaction {
  public:
    enum class Mode { Deferred, Immediate };
    static std::expected<Transaction, SqlError> begin(Connection& connection, Mode mode);
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    std::expected<void, SqlError> commit();

  private:
    explicit Transaction(Connection* connection) : connection_(connection) {}
    Connection* connection_;
};

}  // namespace veltrim::sqlite_pool
