// SharedOutcome<T>: a value that one task sets once and any number of tasks await. A wait
// can be abandoned through the awaiting task's cancellation slot: that waiter gets nothing,
// and the value still reaches every other waiter. The setter and the waiters may run on
// different strands.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/async_semaphore.h"

namespace quarlane::runtime {

template <class T>
class SharedOutcome {
 public:
  // The first value set is the one every waiter gets; later ones are dropped.
  void set(T value) {
    {
      std::lock_guard lock(mutex_);
      if (value_) return;
      value_.emplace(std::move(value));
    }
    ready_.release();
  }

  // A copy of the value once it is set; nothing when the awaiting task is cancelled first.
  Task<std::optional<T>> wait() {
    if (auto value = get()) co_return value;
    auto [ec] = co_await ready_.async_acquire(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    ready_.release();  // the one wake-up passes on to the next waiter
    co_return get();
  }

  std::size_t waiting() const { return ready_.waiting(); }

 private:
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  mutable std::mutex mutex_;
  std::optional<T> value_;
  AsyncSemaphore ready_{0};
};

}  // namespace quarlane::runtime
