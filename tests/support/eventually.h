// Waits until a condition holds, for states that give no signal of their own (tasks queued
// for a lock, a window the window manager has not placed yet). The bound only ends a wait
// that would hang: a test that meets it has found a fault, not a slow machine. The condition
// is checked at once, then after waits growing from 1 ms to 50 ms.
#pragma once

#include <chrono>
#include <functional>

namespace quarlane::testing {

bool eventually(const std::function<bool()>& holds,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace quarlane::testing
