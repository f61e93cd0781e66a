#include "veltrim/host/publish/keyed_locks.hpp"

namespace veltrim::host {

KeyedLocks::Guard::Guard(KeyedLocks& owner, std::string key, Entry& entry)
    : owner_(&owner), key_(std::move(key)), entry_(&entry) {}

KeyedLocks::Guard::Guard(Guard&& other) noexcept
    : owner_(other.owner_), key_(std::move(other.key_)), entry_(other.entry_) {
    other.entry_ = nullptr;
}

KeyedLocks::Guard::~Guard() {
    if (entry_ != nullptr) owner_->release(key_, *entry_);
}

KeyedLocks::Guard KeyedLocks::lock(const std::string& key) {
    Entry* entry = nullptr;
    {
        std::lock_guard registry(mutex_);
        entry = &entries_.try_emplace(key).first->second;
        ++entry->users;
    }
    // Elements of an unordered_map keep their address while the map grows, and an
    // entry is erased only once its last user has left, so waiting outside the
    // registry's own mutex is safe.
    entry->mutex.lock();
    return Guard(*this, key, *entry);
}

std::optional<KeyedLocks::Guard> KeyedLocks::try_lock(const std::string& key) {
    std::lock_guard registry(mutex_);
    // A new entry's mutex is free; an existing one is held or about to be taken by
    // a waiter, and either way this caller does not wait for it.
    auto& entry = entries_.try_emplace(key).first->second;
    if (!entry.mutex.try_lock()) return std::nullopt;
    ++entry.users;
    return Guard(*this, key, entry);
}

void KeyedLocks::release(const std::string& key, Entry& entry) {
    // The count drops before the next user can get in, so whoever holds the lock
    // never sees its predecessor still counted.
    std::lock_guard registry(mutex_);
    const bool last = --entry.users == 0;
    entry.mutex.unlock();
    if (last) entries_.erase(key);
}

std::size_t KeyedLocks::users(const std::string& key) const {
    std::lock_guard registry(mutex_);
    const auto found = entries_.find(key);
    return found == entries_.end() ? 0 : found->second.users;
}

std::size_t KeyedLocks::size() const {
    std::lock_guard registry(mutex_);
    return entries_.size();
}

}  // namespace veltrim::host
