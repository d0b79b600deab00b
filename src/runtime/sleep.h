// Timer sleeps, and the Sleeper seam: code that waits before a retry takes a Sleeper so a
// test can record the waits instead of spending them.
#pragma once

#include <chrono>
#include <functional>

#include "runtime/asio.h"

namespace quarlane::runtime {

// Suspends the calling task. A cancel through the task's cancellation slot, during the wait
// or before it, ends it at once without an exception: the caller reads its cancellation.
Task<void> sleep_for(std::chrono::milliseconds duration);

using Sleeper = std::function<Task<void>(std::chrono::milliseconds)>;

// The production sleeper: sleep_for.
Sleeper real_sleeper();

// The clock of expiries a service counts in real time, an access token's above all: unlike
// steady_clock it goes on while the machine is suspended (CLOCK_BOOTTIME), so a token that
// expired during a night's sleep is known expired on waking, and unlike the wall clock it
// never jumps.
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;  // NOLINT(readability-identifier-naming): the Clock name
  static time_point now() noexcept;
};

// The clocks, as seams for code whose outcome depends on time.
using MonotonicClock = std::function<BootClock::time_point()>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;
MonotonicClock real_monotonic_clock();
WallClock real_wall_clock();

}  // namespace quarlane::runtime
