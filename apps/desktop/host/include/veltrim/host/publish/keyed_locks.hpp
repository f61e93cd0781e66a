#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace veltrim::host {

// Mutual exclusion per key (an account, a content, an execution) inside this
// process. A key's entry lives only while someone holds or waits for it, so the
// registry never grows beyond the work in flight.
class KeyedLocks {
    struct Entry {
        std::mutex mutex;
        std::size_t users = 0;  // holders and waiters
    };

  public:
    // Holds one key until destroyed.
    class [[nodiscard]] Guard {
      public:
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard();

      private:
        friend class KeyedLocks;
        Guard(KeyedLocks& owner, std::string key, Entry& entry);

        KeyedLocks* owner_;
        std::string key_;
        Entry* entry_;
    };

    KeyedLocks() = default;
    KeyedLocks(const KeyedLocks&) = delete;
    KeyedLocks& operator=(const KeyedLocks&) = delete;

    // Blocks until no one else holds `key`.
    Guard lock(const std::string& key);
    // Holds `key` when no one else does; nothing, at once, when someone does.
    std::optional<Guard> try_lock(const std::string& key);

    // How many threads hold or wait for `key`.
    std::size_t users(const std::string& key) const;
    // How many keys are held or waited for.
    std::size_t size() const;

  private:
    void release(const std::string& key, Entry& entry);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace veltrim::host
