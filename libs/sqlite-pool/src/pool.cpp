/*
 * Hands out SQLite connections in arrival order while capping how many are open at once. acquire
 * takes a ticket in a queue under one mutex. Only the ticket at the front may take an idle
 * connection or open a new one. The others wait on the condition variable until release,
 * close_expired or a leaving waiter notifies them. A PooledConnection holds a shared_ptr to the
 * pool and gives its connection back through release when destroyed, so the pool outlives every
 * lease. open_ counts leased plus idle connections, including one being opened outside the lock.
 */
#include "veltrim/sqlite-pool/pool.hpp"

#include <algorithm>

namespace veltrim::sqlite_pool {

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool,
                                   std::unique_ptr<Connection> connection,
                                   Clock::time_point created)
    : pool_(std::move(pool)), connection_(std::move(connection)), created_(created) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)),
      connection_(std::move(other.connection_)),
      created_(other.created_) {}

PooledConnection::~PooledConnection() {
    // A moved-from lease has null members and returns nothing, so each connection is released
    // once.
    if (pool_ && connection_) pool_->release(std::move(connection_), created_);
}

Pool::Pool(PoolOptions options) : options_(std::move(options)) {
    connect_.path = options_.path;
    connect_.busy_timeout = options_.busy_timeout;
    connect_.statement_cache_capacity = options_.statement_cache_capacity;
}

Pool::~Pool() {
    if (maintenance_.joinable()) {
        maintenance_.request_stop();
        maintenance_.join();
    }
}

std::expected<std::shared_ptr<Pool>, SqlError> Pool::open(PoolOptions options) {
    // Built with new because the constructor is private; it must already be owned by a shared_ptr
    // before any acquire, since leases call shared_from_this.
    std::shared_ptr<Pool> pool(new Pool(std::move(options)));
    auto first = Connection::open(pool->connect_);
    if (!first) return std::unexpected(first.error());
    const auto now = pool->now();
    // The first connection counts as open and waits as idle, so the first acquire reuses it
    // instead of opening another.
    pool->open_ = 1;
    pool->idle_.push_back(Idle{std::move(*first), now, now});
    if (pool->options_.maintenance_interval.count() > 0) {
        // The thread captures a raw pointer rather than a shared_ptr, so it does not keep the pool
        // alive; the destructor stops and joins it before the members it reads are destroyed.
        pool->maintenance_ = std::jthread(
            [raw = pool.get()](std::stop_token stop) { raw->maintenance_loop(std::move(stop)); });
    }
    return pool;
}

Clock::time_point Pool::now() const {
    return options_.clock ? options_.clock() : Clock::now();
}

// The comparisons are inclusive: with idle_timeout at 600000 ms, an entry idle for exactly 600000
// ms is expired. An entry created max_lifetime ago is also expired, even if it was just returned.
bool Pool::expired(const Idle& idle, Clock::time_point now) const {
    return now - idle.idle_since >= options_.idle_timeout ||
           now - idle.created >= options_.max_lifetime;
}

std::expected<PooledConnection, SqlError> Pool::acquire() {
    // The deadline comes from the steady clock, not the injectable one, so a test clock does not
    // change how long a caller waits.
    const auto deadline = Clock::now() + options_.acquire_timeout;
    std::unique_lock lock(mutex_);
    // Tickets only grow, so queue order is arrival order.
    const std::uint64_t ticket = next_ticket_++;
    queue_.push_back(ticket);

    const auto leave_queue = [&] {
        queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
        // The next in line may now be able to proceed.
        available_.notify_all();
    };

    while (true) {
        const bool first_in_line = queue_.front() == ticket;
        if (first_in_line) {
            // Reuse an idle connection when one is still good.
            while (!idle_.empty()) {
                // Takes the most recently returned entry first, since idle_ keeps the newest last.
                Idle candidate = std::move(idle_.back());
                idle_.pop_back();
                if (expired(candidate, now())) {
                    --open_;
                    // The Connection is destroyed at the end of this iteration, still under the
                    // lock.
                    continue;  // closed as it goes out of scope
                }
                // The ping runs without the lock so releases and stats are not held up. The
                // candidate is already out of idle_, so nobody else can take it, and this ticket
                // stays at the front.
                lock.unlock();
                const bool alive = candidate.connection->ping();
                lock.lock();
                if (!alive) {
                    --open_;
                    continue;
                }
                leave_queue();
                return PooledConnection(shared_from_this(), std::move(candidate.connection),
                                        candidate.created);
            }
            // open_ is raised before unlocking, so concurrent acquirers cannot push past
            // max_connections while this one opens.
            if (open_ < options_.max_connections) {
                ++open_;
                // Leaving the queue before the slow open lets the next waiter take an idle
                // connection in the meantime.
                leave_queue();
                lock.unlock();
                auto fresh = Connection::open(connect_);
                if (!fresh) {
                    lock.lock();
                    // Gives back the reserved slot and wakes the waiters, since one of them may
                    // now open a connection.
                    --open_;
                    available_.notify_all();
                    return std::unexpected(fresh.error());
                }
                return PooledConnection(shared_from_this(), std::move(*fresh), now());
            }
        }
        // A timeout status alone does not end the wait; the deadline is checked again. Any wake
        // that does not lead to progress sends the loop round again with the same deadline.
        if (available_.wait_until(lock, deadline) == std::cv_status::timeout &&
            Clock::now() >= deadline) {
            leave_queue();
            return std::unexpected(SqlError{SqlError::Kind::PoolTimedOut, 0, {}});
        }
    }
}

void Pool::release(std::unique_ptr<Connection> connection, Clock::time_point created) {
    std::lock_guard lock(mutex_);
    const auto at = now();
    // A connection past max_lifetime is closed on return instead of kept idle; lowering open_ lets
    // a waiter open a fresh one.
    if (at - created >= options_.max_lifetime) {
        --open_;
        connection.reset();
    } else {
        idle_.push_back(Idle{std::move(connection), created, at});
    }
    // Wakes every waiter, not one: only the first in line may proceed, and a single woken waiter
    // that is not first would just sleep again.
    available_.notify_all();
}

std::expected<std::uint64_t, SqlError> Pool::execute(std::string_view sql,
                                                     std::initializer_list<Param> params) {
    auto connection = acquire();
    if (!connection) return std::unexpected(connection.error());
    return (*connection)->execute(sql, params);
}

void Pool::close_expired() {
    std::vector<Idle> closing;
    {
        std::lock_guard lock(mutex_);
        const auto at = now();
        // Moves expired entries to the tail, then out of idle_ into closing.
        auto keep = std::partition(idle_.begin(), idle_.end(),
                                   [&](const Idle& idle) { return !expired(idle, at); });
        std::move(keep, idle_.end(), std::back_inserter(closing));
        idle_.erase(keep, idle_.end());
        open_ -= closing.size();
        if (!closing.empty()) available_.notify_all();
    }
    // Connections close here, outside the lock.
}

PoolStats Pool::stats() const {
    std::lock_guard lock(mutex_);
    return PoolStats{open_, idle_.size(), queue_.size()};
}

void Pool::maintenance_loop(std::stop_token stop) {
    // This mutex and condition variable serve only this sleep. Nothing notifies them, so only the
    // stop token ends a wait early.
    std::mutex sleep_mutex;
    std::condition_variable_any sleeper;
    std::unique_lock lock(sleep_mutex);
    while (!stop.stop_requested()) {
        // The predicate never holds, so this returns false both on timeout and on a stop request.
        // The stop is caught by the check below, and the wait still ends at once because the token
        // is registered with it.
        if (sleeper.wait_for(lock, stop, options_.maintenance_interval, [] { return false; }))
            break;
        if (stop.stop_requested()) break;
        close_expired();
    }
}

}  // namespace veltrim::sqlite_pool
