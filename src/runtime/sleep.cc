#include "runtime/sleep.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>

namespace quarlane::runtime {

Task<void> sleep_for(std::chrono::milliseconds duration) {
  // Sleeps on a timer of the calling task's executor.
  const auto state = co_await asio::this_coro::cancellation_state;
  // Already cancelled: returns without starting a timer.
  if (state.cancelled() != asio::cancellation_type::none) co_return;
  // as_tuple keeps an aborted wait from throwing; the caller reads its own cancellation instead.
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

Sleeper real_sleeper() {
  return [](std::chrono::milliseconds d) { return sleep_for(d); };
}

MonotonicClock real_monotonic_clock() {
  // Reads CLOCK_BOOTTIME through BootClock, so time spent suspended counts.
  return [] { return BootClock::now(); };
}

WallClock real_wall_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

}  // namespace quarlane::runtime
