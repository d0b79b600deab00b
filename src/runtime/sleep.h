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

// The clocks, as seams for code whose outcome depends on time.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;
MonotonicClock real_monotonic_clock();
WallClock real_wall_clock();

}  // namespace quarlane::runtime
