// Another user of a shared folder, for tests of what a copy does while someone else acts
// on its folders: a thread repeating one step in a tight loop until it is stopped (or goes
// out of scope), and the swap of two names in one step, as rename(2) makes it.
#pragma once

#include <fcntl.h>
#include <stdio.h>  // renameat2

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

namespace quarlane::testing {

class Racer {
 public:
  explicit Racer(std::function<void()> step)
      : thread_([this, step = std::move(step)] {
          while (!stop_.load()) {
            step();
            std::this_thread::yield();
          }
        }) {}
  Racer(const Racer&) = delete;
  Racer& operator=(const Racer&) = delete;
  ~Racer() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: it starts once the flag exists
};

// Exchanges what two names hold (a folder and a link, say) at once.
inline bool swap_names(const std::filesystem::path& a, const std::filesystem::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

}  // namespace quarlane::testing
