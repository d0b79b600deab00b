// for_each_bounded: runs fn(item) for each item of a sequence, at most k at once, starting
// the next one (in order) as soon as one ends. It runs k workers, each taking the next item
// when its last one has ended, as one parallel group: the caller's cancellation reaches
// every running child through Asio's own propagation, and it always joins every child it
// started before it returns. When a child throws, no further child starts, the running
// ones are cancelled, and the first exception is rethrown after the join; when the caller
// itself is cancelled, no further child starts either.
//
// A cancel reaches the children through their waits (each wait under way ends with
// operation_aborted); a co_await does not throw for it by itself, so a child can wind down
// and clean up. Children run on the caller's executor (a task's strand), so they never run
// in parallel with the caller or with each other; their waits overlap.
#pragma once

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <exception>
#include <iterator>
#include <memory>
#include <vector>

#include "runtime/asio.h"

namespace quarlane::runtime {

template <class Range, class Fn>
Task<void> for_each_bounded(std::size_t k, Range&& items, Fn fn) {
  if (k == 0) k = 1;
  using Iterator = decltype(std::begin(items));
  struct Shared {
    Iterator next;
    decltype(std::end(items)) end;
    bool stop = false;  // a child failed: start no other
  };
  Shared shared{std::begin(items), std::end(items)};
  auto worker = [&shared, &fn]() -> Task<void> {
    co_await asio::this_coro::throw_if_cancelled(false);
    for (;;) {
      const auto state = co_await asio::this_coro::cancellation_state;
      if (shared.stop || state.cancelled() != asio::cancellation_type::none) co_return;
      if (shared.next == shared.end) co_return;
      auto item = shared.next++;
      try {
        co_await fn(*item);
      } catch (...) {
        shared.stop = true;
        throw;
      }
    }
  };
  const auto executor = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(executor, worker(), asio::deferred));
  std::vector<Op> workers;
  workers.reserve(k);
  for (std::size_t i = 0; i < k; ++i)
    workers.push_back(asio::co_spawn(executor, worker(), asio::deferred));
  auto [order, errors] =
      co_await asio::experimental::make_parallel_group(std::move(workers))
          .async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
  for (const auto index : order) {
    if (errors[index]) std::rethrow_exception(errors[index]);
  }
}

}  // namespace quarlane::runtime
