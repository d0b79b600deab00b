// A lock per key for tasks: tasks that lock one key hold it one at a time, in arrival
// order, suspended (not their threads) while they wait; tasks of different keys never wait
// for each other. A key's lock exists only while a task holds it or waits for it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/async_semaphore.h"

namespace quarlane::runtime {

class KeyedMutex {
  struct Entry {
    AsyncSemaphore permits{1};
    std::size_t users = 0;  // holding or waiting
  };
  using Entries = std::map<std::string, Entry>;

 public:
  // Holds one key's lock until destroyed.
  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), entry_(other.entry_) {}
    Lock& operator=(Lock&& other) noexcept;
    Lock(const Lock&) = delete;
    ~Lock() { release(); }
    void release();

   private:
    friend class KeyedMutex;
    Lock(KeyedMutex* owner, Entries::iterator entry) : owner_(owner), entry_(entry) {}
    KeyedMutex* owner_;
    Entries::iterator entry_;
  };

  KeyedMutex() = default;
  KeyedMutex(const KeyedMutex&) = delete;
  KeyedMutex& operator=(const KeyedMutex&) = delete;

  // The key's lock at once, when no task holds it or waits for it.
  std::optional<Lock> try_lock(const std::string& key);
  // Waits for the key's lock; empty when the waiting task is cancelled first.
  Task<std::optional<Lock>> lock(std::string key);
  // Tasks holding or waiting for the key's lock.
  std::size_t users(const std::string& key) const;

 private:
  Entries::iterator enter(const std::string& key);
  void leave(Entries::iterator entry);

  mutable std::mutex mutex_;  // guards the map and the counts, never held across a wait
  Entries entries_;
};

}  // namespace quarlane::runtime
