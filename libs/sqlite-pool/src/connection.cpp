#include "veltrim/sqlite-pool/connection.hpp"

#include <sqlite3.h>

#include <algorithm>

namespace veltrim::sqlite_pool {

Connection::Connection(sqlite3* db, std::size_t cache_capacity)
    : db_(db), cache_capacity_(cache_capacity) {}

Connection::~Connection() {
    for (auto& entry : cache_) sqlite3_finalize(entry.stmt);
    sqlite3_close_v2(db_);
}

SqlError Connection::last_error() const {
    return SqlError::database(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

std::expected<std::unique_ptr<Connection>, SqlError> Connection::open(
    const ConnectOptions& options) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(options.path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        SqlError error = db != nullptr
                             ? SqlError::database(sqlite3_extended_errcode(db), sqlite3_errmsg(db))
                             : SqlError::database(rc, sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return std::unexpected(std::move(error));
    }
    sqlite3_extended_result_codes(db, 1);
    std::unique_ptr<Connection> connection(new Connection(db, options.statement_cache_capacity));
    sqlite3_busy_timeout(db, static_cast<int>(options.busy_timeout.count()));
    if (auto done = connection->execute_batch("PRAGMA foreign_keys = ON"); !done) {
        return std::unexpected(done.error());
    }
    // A commit must still be there after a power cut. With the rollback journal,
    // FULL syncs the data but not the folder after the journal is deleted, and a
    // journal that comes back rolls the commit back; EXTRA syncs the folder too.
    // Per connection, as SQLite keeps it.
    if (auto done = connection->execute_batch("PRAGMA synchronous = EXTRA"); !done) {
        return std::unexpected(done.error());
    }
    return connection;
}

std::expected<Statement, SqlError> Connection::prepare(std::string_view sql) {
    if (auto found = index_.find(sql); found != index_.end()) {
        auto entry = found->second;
        if (!entry->in_use) {
            cache_.splice(cache_.begin(), cache_, entry);
            entry->in_use = true;
            return Statement(entry->stmt, &*entry);
        }
    }

    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(last_error());
    }
    // A statement already handed out under the same text (a nested use) gets a
    // private copy instead of a cache slot.
    if (index_.contains(sql) || cache_capacity_ == 0) return Statement(stmt, nullptr);

    while (cache_.size() >= cache_capacity_) {
        auto victim = std::find_if(cache_.rbegin(), cache_.rend(),
                                   [](const CachedStatement& e) { return !e.in_use; });
        if (victim == cache_.rend()) return Statement(stmt, nullptr);
        auto it = std::next(victim).base();
        index_.erase(it->sql);
        sqlite3_finalize(it->stmt);
        cache_.erase(it);
    }
    cache_.push_front(CachedStatement{std::string(sql), stmt, true});
    index_.emplace(cache_.front().sql, cache_.begin());
    return Statement(stmt, &cache_.front());
}

std::expected<std::uint64_t, SqlError> Connection::execute(std::string_view sql,
                                                           std::initializer_list<Param> params) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    // The statement is run and released before this returns, while the caller's
    // texts are alive: SQLite reads them in place rather than copying a long text.
    if (auto bound = stmt->bind(params, true); !bound) return std::unexpected(bound.error());
    return stmt->run();
}

std::expected<void, SqlError> Connection::execute_batch(std::string_view sql) {
    const std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return std::unexpected(last_error());
    }
    return {};
}

bool Connection::ping() {
    return sqlite3_exec(db_, "SELECT 1", nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::expected<Transaction, SqlError> Transaction::begin(Connection& connection, Mode mode) {
    auto done = connection.execute_batch(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
    if (!done) return std::unexpected(done.error());
    return Transaction(&connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(other.connection_) {
    other.connection_ = nullptr;
}

Transaction::~Transaction() {
    if (connection_ != nullptr) (void)connection_->execute_batch("ROLLBACK");
}

std::expected<void, SqlError> Transaction::commit() {
    Connection* connection = connection_;
    auto done = connection->execute_batch("COMMIT");
    if (done) connection_ = nullptr;
    return done;
}

}  // namespace veltrim::sqlite_pool
