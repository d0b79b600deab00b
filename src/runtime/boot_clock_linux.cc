#include <time.h>

#include "runtime/sleep.h"

namespace quarlane::runtime {

BootClock::time_point BootClock::now() noexcept {
  timespec ts{};
  // CLOCK_BOOTTIME cannot fail on a Linux kernel of the last fifteen years.
  (void)clock_gettime(CLOCK_BOOTTIME, &ts);
  return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

}  // namespace quarlane::runtime
