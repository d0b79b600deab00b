// A gate for concurrency tests: threads that reach it wait there until the test opens it,
// and the test can wait until a number of them have arrived. Every wait is bounded so
// that a fault fails the test instead of hanging it; nothing here measures time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quarlane::testing {

class Gate {
 public:
  // Called by the code under test: counts the arrival and waits until the gate is open.
  void pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait_for(lock, kBound, [this] { return open_; });
  }

  // True once `count` threads have arrived at the gate.
  bool wait_for_arrivals(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return arrived_ >= count; });
  }

  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

  int arrived() const {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  static constexpr std::chrono::seconds kBound{30};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

}  // namespace quarlane::testing
