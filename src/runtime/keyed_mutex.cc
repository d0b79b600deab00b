/*
 * Keeps one map entry per key, with a count of the tasks holding or waiting for it. enter adds a
 * user before any wait and leave drops it afterwards, erasing the entry at zero. std::map
 * iterators survive other inserts and erases, so a Lock keeps its iterator.
 */
#include "runtime/keyed_mutex.h"

#include <boost/asio/as_tuple.hpp>

namespace quarlane::runtime {

KeyedMutex::Lock& KeyedMutex::Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    // other keeps entry_ but loses owner_, so only this Lock releases.
    entry_ = other.entry_;
  }
  return *this;
}

void KeyedMutex::Lock::release() {
  if (owner_ == nullptr) return;
  // The next waiter, if any, still counts as a user, so the entry outlives this release.
  entry_->second.permits.release();
  std::exchange(owner_, nullptr)->leave(entry_);
}

KeyedMutex::Entries::iterator KeyedMutex::enter(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto entry = entries_.try_emplace(key).first;
  ++entry->second.users;
  return entry;
}

void KeyedMutex::leave(Entries::iterator entry) {
  std::lock_guard lock(mutex_);
  // The last user removes the key, so an unused key costs nothing.
  if (--entry->second.users == 0) entries_.erase(entry);
}

std::optional<KeyedMutex::Lock> KeyedMutex::try_lock(const std::string& key) {
  auto entry = enter(key);
  // Fails when the key is held or waited for; the user added by enter is undone.
  if (entry->second.permits.try_acquire()) return Lock(this, entry);
  leave(entry);
  return std::nullopt;
}

Task<std::optional<KeyedMutex::Lock>> KeyedMutex::lock(std::string key) {
  auto entry = enter(key);
  auto [ec] = co_await entry->second.permits.async_acquire(asio::as_tuple(asio::use_awaitable));
  if (ec) {
    // A cancelled wait drops its user count without ever holding the lock.
    leave(entry);
    co_return std::nullopt;
  }
  co_return Lock(this, entry);
}

std::size_t KeyedMutex::users(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto entry = entries_.find(key);
  return entry == entries_.end() ? 0 : entry->second.users;
}

}  // namespace quarlane::runtime
