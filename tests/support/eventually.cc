/*
 * Polls a condition with growing pauses until it holds or a steady-clock deadline passes, and
 * returns whether it held.
 */
#include "support/eventually.h"

#include <algorithm>
#include <thread>

namespace quarlane::testing {

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause{1};
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    // The pause doubles and is capped at 50 ms: 1, 2, 4, 8, 16, 32, then 50 from there on.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace quarlane::testing
