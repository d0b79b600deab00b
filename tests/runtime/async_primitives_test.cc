#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <ranges>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/async_mutex.h"
#include "runtime/bounded.h"
#include "runtime/runtime.h"
#include "runtime/sleep.h"
#include "support/recording.h"

namespace quarlane::runtime {
namespace {

using namespace std::chrono_literals;
using quarlane::testing::run_task;

TEST(AsyncMutex, waiters_get_the_lock_in_arrival_order_across_awaits) {
  auto test = []() -> Task<std::vector<int>> {
    auto ex = co_await asio::this_coro::executor;
    AsyncMutex mutex;
    std::vector<int> order;
    auto first = co_await mutex.lock();
    int finished = 0;
    for (int i = 0; i < 5; ++i) {
      asio::co_spawn(ex, [&, i]() -> Task<void> {
        auto lock = co_await mutex.lock();
        order.push_back(i);
        co_await sleep_for(1ms);  // held across an await
        ++finished;
      }, asio::detached);
      co_await sleep_for(2ms);  // let each waiter queue before the next
    }
    first.release();
    while (finished < 5) co_await sleep_for(1ms);
    co_return order;
  };
  EXPECT_EQ(run_task(test()), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AsyncSemaphore, a_cancelled_wait_leaves_the_queue_and_keeps_the_permits) {
  auto test = []() -> Task<std::pair<std::size_t, std::size_t>> {
    auto ex = co_await asio::this_coro::executor;
    AsyncSemaphore semaphore(1);
    auto held = co_await semaphore.acquire();
    asio::cancellation_signal signal;
    bool aborted = false;
    asio::co_spawn(ex, semaphore.acquire(),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, auto) {
                     aborted = e != nullptr;
                   }));
    co_await sleep_for(2ms);
    const std::size_t queued = semaphore.waiting();
    signal.emit(asio::cancellation_type::terminal);
    co_await sleep_for(2ms);
    EXPECT_TRUE(aborted);
    held.release();
    co_return std::pair{queued, semaphore.available()};
  };
  EXPECT_EQ(run_task(test()), (std::pair<std::size_t, std::size_t>{1, 1}));
}

struct BoundProbe {
  int alive = 0;
  int most_alive = 0;
  std::vector<int> started;
};

Task<void> child(BoundProbe& probe, int i, std::chrono::milliseconds work, int fail_at = -1) {
  probe.started.push_back(i);
  probe.most_alive = std::max(probe.most_alive, ++probe.alive);
  struct Leave {
    int& alive;
    ~Leave() { --alive; }
  } leave{probe.alive};
  co_await sleep_for(work);
  if (i == fail_at) throw std::runtime_error("child failed");
}

TEST(ForEachBounded, keeps_at_most_k_children_alive_and_starts_them_in_order) {
  for (const std::size_t k : {1u, 3u, 8u}) {
    BoundProbe probe;
    run_task([&]() -> Task<void> {
      co_await for_each_bounded(k, std::views::iota(0, 10), [&](int i) {
        return child(probe, i, std::chrono::milliseconds(1 + (i * 7) % 4));
      });
    }());
    EXPECT_EQ(probe.most_alive, static_cast<int>(std::min<std::size_t>(k, 10))) << k;
    EXPECT_EQ(probe.started, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9})) << k;
    EXPECT_EQ(probe.alive, 0) << "every child joined, k=" << k;
  }
}

TEST(ForEachBounded, joins_every_child_and_rethrows_when_one_fails) {
  BoundProbe probe;
  EXPECT_THROW(run_task([&]() -> Task<void> {
                 co_await for_each_bounded(3, std::views::iota(0, 100), [&](int i) {
                   return child(probe, i, 5ms, /*fail_at=*/1);
                 });
               }()),
               std::runtime_error);
  EXPECT_EQ(probe.alive, 0);
  EXPECT_LT(probe.started.size(), 10u) << "no new child starts after a failure";
}

TEST(ForEachBounded, an_abandoned_caller_cancels_and_joins_its_children) {
  using namespace asio::experimental::awaitable_operators;
  BoundProbe probe;
  run_task([&]() -> Task<void> {
    // The timer wins the race; the loser is cancelled and must join before the race ends.
    co_await (for_each_bounded(2, std::views::iota(0, 50), [&](int i) {
                return child(probe, i, 1s);
              }) ||
              sleep_for(20ms));
    EXPECT_EQ(probe.alive, 0);
  }());
  EXPECT_EQ(probe.started.size(), 2u);
}

TEST(RunBlocking, runs_on_another_thread_and_resumes_on_the_task) {
  auto test = []() -> Task<bool> {
    const auto caller = std::this_thread::get_id();
    const auto worker = co_await run_blocking([] { return std::this_thread::get_id(); });
    co_return worker != caller;
  };
  EXPECT_TRUE(run_task(test()));
}

TEST(RunBlocking, hands_back_the_value_the_exception_or_the_end_of_the_work) {
  auto value = []() -> Task<std::string> {
    const std::string folder(64, 'f');
    auto read = [&folder] { return folder + "/name"; };
    co_return co_await run_blocking(read);
  };
  EXPECT_EQ(run_task(value()), std::string(64, 'f') + "/name");

  auto thrown = []() -> Task<int> {
    auto fail = []() -> int { throw std::runtime_error("disk gone"); };
    co_return co_await run_blocking(std::move(fail));
  };
  EXPECT_THROW(run_task(thrown()), std::runtime_error);

  auto nothing = [](int& runs) -> Task<void> {
    auto work = [&runs] { ++runs; };
    co_await run_blocking(work);
  };
  int runs = 0;
  run_task(nothing(runs));
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace quarlane::runtime
