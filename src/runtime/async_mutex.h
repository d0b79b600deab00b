// A fair lock for tasks, held across co_await: waiting tasks are suspended (not their
// threads) and get the lock in arrival order. Guarded<T> keeps a value behind one.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>

#include "runtime/async_semaphore.h"

namespace quarlane::runtime {

class AsyncMutex {
 public:
  using Lock = AsyncSemaphore::Permit;

  // Holds the lock until the returned value is destroyed. The wait does not listen to the
  // caller's cancellation: a holder keeps the lock for one short step (or, for a session,
  // in a task bound to no job), and a cancelled caller goes on to wind down afterwards.
  Task<Lock> lock() {
    co_await permits_.async_acquire(
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    co_return Lock(&permits_);
  }
  bool is_locked() const { return permits_.available() == 0; }
  std::size_t waiting() const { return permits_.waiting(); }  // tasks queued for the lock

 private:
  AsyncSemaphore permits_{1};
};

template <class T>
class Guarded {
 public:
  class Access {
   public:
    Access(AsyncMutex::Lock lock, T& value) : lock_(std::move(lock)), value_(&value) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    AsyncMutex::Lock lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  Task<Access> lock() { co_return Access(co_await mutex_.lock(), value_); }
  bool is_locked() const { return mutex_.is_locked(); }
  std::size_t waiting() const { return mutex_.waiting(); }

 private:
  AsyncMutex mutex_;
  T value_{};
};

}  // namespace quarlane::runtime
