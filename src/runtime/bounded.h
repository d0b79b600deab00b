// for_each_bounded: runs fn(item) for each item of a sequence as child coroutines, at most
// k alive at once, starting the next one (in order) as soon as one ends. It always joins
// every child it started before it returns: when a child throws, no further child starts,
// the running ones are cancelled, and the first exception is rethrown after the join; when
// the caller itself is cancelled, the children are cancelled and joined the same way.
// Children run on the caller's executor (a task's strand), so they never run in parallel
// with the caller or with each other; their waits overlap.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <exception>
#include <list>
#include <memory>

#include "runtime/async_semaphore.h"

namespace quarlane::runtime {

template <class Range, class Fn>
Task<void> for_each_bounded(std::size_t k, Range&& items, Fn fn) {
  if (k == 0) k = 1;
  struct State {
    explicit State(std::size_t k) : slots(k) {}
    AsyncSemaphore slots;
    std::exception_ptr child_error;
    std::list<asio::cancellation_signal> signals;
  };
  auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<State>(k);
  // Waits for a slot without listening to the caller's cancellation (used for the join).
  auto wait_slot = [&state] {
    return state->slots.async_acquire(
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  };

  std::exception_ptr abandoned;
  try {
    for (auto&& item : items) {
      co_await state->slots.async_acquire(asio::use_awaitable);
      if (state->child_error) {
        state->slots.release();
        break;
      }
      auto& signal = state->signals.emplace_back();
      asio::co_spawn(executor, fn(item),
                     asio::bind_cancellation_slot(signal.slot(), [state](std::exception_ptr e) {
                       if (e && !state->child_error) state->child_error = e;
                       state->slots.release();
                     }));
    }
  } catch (...) {
    abandoned = std::current_exception();
  }

  if (abandoned || state->child_error) {
    for (auto& signal : state->signals) signal.emit(asio::cancellation_type::terminal);
  }
  if (abandoned) co_await asio::this_coro::reset_cancellation_state();
  for (std::size_t i = 0; i < k; ++i) co_await wait_slot();
  for (std::size_t i = 0; i < k; ++i) state->slots.release();

  if (abandoned) std::rethrow_exception(abandoned);
  if (state->child_error) std::rethrow_exception(state->child_error);
}

}  // namespace quarlane::runtime
