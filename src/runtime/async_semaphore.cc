/*
 * Implements the semaphore's queue. start_acquire either takes a free permit or queues the handler
 * under a fresh id, which its cancellation slot uses to find it again. release hands its permit
 * straight to the front waiter rather than counting it back. One std::mutex guards the count, the
 * queue and the id counter, and no handler is completed while it is held.
 */
#include "runtime/async_semaphore.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/system_executor.hpp>
#include <optional>

namespace quarlane::runtime {

Task<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
  co_await async_acquire(asio::use_awaitable);
  co_return Permit(this);
}

bool AsyncSemaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  // Refuses while any task waits, even with a permit free, so a try never overtakes the queue.
  if (permits_ == 0 || !waiters_.empty()) return false;
  --permits_;
  return true;
}

// Handlers are only ever move-constructed: any_completion_handler's move assignment in
// Boost 1.81 wraps the handler in itself without end.
void AsyncSemaphore::release() {
  std::optional<Handler> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      ++permits_;
      return;
    }
    // The permit passes straight to the front waiter, so permits_ is untouched: with 0 permits and
    // two waiters, release wakes the first and the count stays 0.
    next.emplace(std::move(waiters_.front().handler));
    waiters_.pop_front();
  }
  complete(std::move(*next), {});
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return permits_;
}

std::size_t AsyncSemaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void AsyncSemaphore::start_acquire(Handler handler) {
  std::unique_lock lock(mutex_);
  if (permits_ > 0 && waiters_.empty()) {
    --permits_;
    lock.unlock();
    complete(std::move(handler), {});
    return;
  }
  // The id, not a list iterator, is what the cancel handler keeps, so a cancel after the waiter
  // has left the queue finds nothing and does nothing.
  const std::uint64_t id = next_id_++;
  auto slot = asio::get_associated_cancellation_slot(handler);
  if (slot.is_connected()) {
    slot.assign([this, id](asio::cancellation_type type) {
      if (type != asio::cancellation_type::none) cancel_waiter(id);
    });
  }
  waiters_.push_back(Waiter{id, std::move(handler)});
}

void AsyncSemaphore::cancel_waiter(std::uint64_t id) {
  std::optional<Handler> handler;
  {
    std::lock_guard lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->id == id) {
        handler.emplace(std::move(it->handler));
        waiters_.erase(it);
        break;
      }
    }
  }
  // Found only if still queued; it then completes aborted, outside the lock.
  if (handler) complete(std::move(*handler), asio::error::operation_aborted);
}

void AsyncSemaphore::complete(Handler handler, boost::system::error_code ec) {
  // Always through the handler's executor, never inline: the completion may come from
  // release() on another task's thread or from inside a cancellation emit.
  auto executor = asio::get_associated_executor(handler, asio::system_executor());
  asio::prefer(executor, asio::execution::blocking.never)
      .execute([handler = std::move(handler), ec]() mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        // Detaches the cancel handler before resuming, so a later emit on that slot cannot reach
        // cancel_waiter for a finished wait.
        if (slot.is_connected()) slot.clear();
        std::move(handler)(ec);
      });
}

}  // namespace quarlane::runtime
