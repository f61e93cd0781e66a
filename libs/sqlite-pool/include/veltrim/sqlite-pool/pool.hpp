#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "veltrim/sqlite-pool/connection.hpp"
#include "veltrim/sqlite-pool/error.hpp"

namespace veltrim::sqlite_pool {

using Clock = std::chrono::steady_clock;

// The settings both stores use. The durations are injectable so tests can shorten
// them; production keeps these defaults.
struct PoolOptions {
    std::filesystem::path path;
    std::size_t max_connections = 4;
    std::chrono::milliseconds acquire_timeout{30'000};
    std::chrono::milliseconds idle_timeout{600'000};
    std::chrono::milliseconds max_lifetime{1'800'000};
    std::chrono::milliseconds busy_timeout{5'000};
    std::size_t statement_cache_capacity = 100;
    // How often the maintenance thread closes idle or over-age connections; zero
    // turns the thread off (tests call close_expired themselves).
    std::chrono::milliseconds maintenance_interval{600'000};
    // Where "now" comes from for idle and age checks; empty = the steady clock.
    std::function<Clock::time_point()> clock;
};

class Pool;

// A borrowed connection; it goes back to the pool when the lease is dropped.
class PooledConnection {
  public:
    PooledConnection(PooledConnection&& other) noexcept;
    PooledConnection& operator=(PooledConnection&&) = delete;
    ~PooledConnection();

    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

  private:
    friend class Pool;
    PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection,
                     Clock::time_point created);

    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Connection> connection_;
    Clock::time_point created_;
};

struct PoolStats {
    std::size_t open = 0;
    std::size_t idle = 0;
    std::size_t waiting = 0;
};

// A small fair pool: at most max_connections open, none kept when idle beyond the
// idle timeout, waiters served first come first served, an idle connection pinged
// before it is handed out, and connections past their lifetime replaced.
class Pool : public std::enable_shared_from_this<Pool> {
  public:
    // Opens the pool and one connection at once, so a bad path fails here.
    static std::expected<std::shared_ptr<Pool>, SqlError> open(PoolOptions options);

    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    std::expected<PooledConnection, SqlError> acquire();

    // Borrow a connection for one statement.
    std::expected<std::uint64_t, SqlError> execute(std::string_view sql,
                                                   std::initializer_list<Param> params = {});

    // Closes idle connections past the idle timeout and any past their lifetime.
    void close_expired();

    PoolStats stats() const;
    const PoolOptions& options() const { return options_; }

  private:
    struct Idle {
        std::unique_ptr<Connection> connection;
        Clock::time_point created;
        Clock::time_point idle_since;
    };

    explicit Pool(PoolOptions options);
    Clock::time_point now() const;
    bool expired(const Idle& idle, Clock::time_point now) const;
    void release(std::unique_ptr<Connection> connection, Clock::time_point created);
    void maintenance_loop(std::stop_token stop);

    friend class PooledConnection;

    PoolOptions options_;
    ConnectOptions connect_;
    mutable std::mutex mutex_;
    std::condition_variable_any available_;
    std::vector<Idle> idle_;  // most recently returned last
    std::size_t open_ = 0;
    std::deque<std::uint64_t> queue_;  // tickets of waiting acquirers, oldest first
    std::uint64_t next_ticket_ = 0;
    std::jthread maintenance_;
};

}  // namespace veltrim::sqlite_pool
