// A program whose first work is several threads handing memory back at once, as the
// blocking pool does after commands that fail together right after start. Exits 0.
#include <latch>
#include <thread>
#include <vector>

#include "platform/memory.h"

int main() {
  constexpr int kThreads = 4;
  // Released together: started one by one, the threads would rarely meet.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&start] {
      start.arrive_and_wait();
      quarlane::platform::hand_back_free_memory();
    });
  }
  for (std::thread& thread : threads) thread.join();
  return 0;
}
