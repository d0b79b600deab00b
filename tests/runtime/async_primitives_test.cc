/*
 * Exercises the runtime's coroutine primitives: AsyncMutex, AsyncSemaphore, KeyedMutex,
 * SharedOutcome, spawn_apart, for_each_bounded and run_blocking. Each test builds a Task and
 * drives it with run_task. Most tests spawn helper coroutines on the same executor and use `until`
 * to step the strand until a queue count or flag reaches the expected value, so ordering is
 * checked through counters rather than timing. Cancellation goes through an asio
 * cancellation_signal bound to a co_spawn completion handler, and the tests then check what the
 * cancelled waiter reported and that the primitive's counts came back. BoundProbe and `child`
 * record how many for_each_bounded children are alive at once and in which order they start.
 */
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <future>
#include <optional>
#include <ranges>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/async_mutex.h"
#include "runtime/bounded.h"
#include "runtime/keyed_mutex.h"
#include "runtime/runtime.h"
#include "runtime/shared_outcome.h"
#include "runtime/sleep.h"
#include "support/recording.h"
#include "support/test_runtime.h"

namespace quarlane::runtime {
namespace {

using namespace std::chrono_literals;
using quarlane::testing::run_task;

// Yields the task's strand until `ready` holds: the other tasks of the strand run in
// between, so states that give no signal of their own (a waiter queued, a child started)
// are awaited without any sleep.
Task<void> until(std::function<bool()> ready) {
  // The executor is read once, so every post re-queues this coroutine on that same executor,
  // behind the handlers already waiting there, and those handlers get to run before `ready` is
  // checked again.
  auto ex = co_await asio::this_coro::executor;
  while (!ready()) co_await asio::post(ex, asio::use_awaitable);
}

// Each waiter holds the lock across a sleep, so if the mutex handed the lock to a newer arrival
// during that await instead of the next queued one, `order` would come out reordered.
TEST(AsyncMutex, waiters_get_the_lock_in_arrival_order_across_awaits) {
  auto test = []() -> Task<std::vector<int>> {
    auto ex = co_await asio::this_coro::executor;
    AsyncMutex mutex;
    std::vector<int> order;
    // The test coroutine takes the lock first, so all five spawned tasks must queue behind it.
    auto first = co_await mutex.lock();
    int finished = 0;
    for (int i = 0; i < 5; ++i) {
      asio::co_spawn(
          ex,
          [&, i]() -> Task<void> {
            auto lock = co_await mutex.lock();
            order.push_back(i);
            co_await sleep_for(1ms);  // held across an await
            ++finished;
          },
          asio::detached);
      // Each waiter queues before the next one starts.
      co_await until([&mutex, i] { return mutex.waiting() == static_cast<std::size_t>(i) + 1; });
    }
    // Hands the lock to the first queued waiter; each later waiter gets it when the previous
    // child's `lock` is destroyed at the end of its body.
    first.release();
    // Waiting until all five children have finished also keeps the captured references valid until
    // the last child is done.
    co_await until([&finished] { return finished == 5; });
    co_return order;
  };
  EXPECT_EQ(run_task(test()), (std::vector<int>{0, 1, 2, 3, 4}));
}

// The only permit is held by `held`, so the spawned acquire must queue; cancelling it must remove
// it from the queue without consuming a permit.
TEST(AsyncSemaphore, a_cancelled_wait_leaves_the_queue_and_keeps_the_permits) {
  auto test = []() -> Task<std::pair<std::size_t, std::size_t>> {
    auto ex = co_await asio::this_coro::executor;
    AsyncSemaphore semaphore(1);
    auto held = co_await semaphore.acquire();
    asio::cancellation_signal signal;
    bool ended = false;
    bool aborted = false;
    // The completion handler receives the exception pointer and the acquire's result; a terminal
    // cancellation shows up as a non-null exception.
    asio::co_spawn(ex, semaphore.acquire(),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, auto) {
                     aborted = e != nullptr;
                     ended = true;
                   }));
    co_await until([&semaphore] { return semaphore.waiting() == 1; });
    // The queue length is captured before cancelling, so the returned pair shows both that the
    // waiter really queued (1) and what is left afterwards.
    const std::size_t queued = semaphore.waiting();
    signal.emit(asio::cancellation_type::terminal);
    co_await until([&ended] { return ended; });
    EXPECT_TRUE(aborted);
    // After this release, available() is 1 only if the cancelled waiter neither stayed in the
    // queue nor took the permit; otherwise the count would be 0.
    held.release();
    co_return std::pair{queued, semaphore.available()};
  };
  EXPECT_EQ(run_task(test()), (std::pair<std::size_t, std::size_t>{1, 1}));
}

TEST(KeyedMutex, one_key_is_held_in_arrival_order_while_other_keys_pass_and_cancelled_waits_leave) {
  auto test = []() -> Task<std::vector<std::string>> {
    auto ex = co_await asio::this_coro::executor;
    KeyedMutex mutex;
    std::vector<std::string> order;
    // Key "a" is free, so try_lock succeeds; holding it in an optional lets the test release it
    // later with reset().
    std::optional<KeyedMutex::Lock> first = mutex.try_lock("a");
    EXPECT_TRUE(first.has_value());
    // The second try_lock on the held key returns empty, and that temporary is discarded at once.
    EXPECT_FALSE(mutex.try_lock("a").has_value());
    int ended = 0;
    asio::cancellation_signal signal;
    // `held` is tested as a bool: according to the expected output, a wait ended by cancellation
    // yields a lock that tests false.
    auto take = [&](std::string key, std::string name) -> Task<void> {
      auto held = co_await mutex.lock(key);
      order.push_back(name + (held ? " held" : " gave up"));
      ++ended;
    };
    asio::co_spawn(ex, take("a", "second"), asio::detached);
    // users("a") counts the holder plus its waiters: `first` plus "second" makes 2, and each later
    // spawn adds one.
    co_await until([&] { return mutex.users("a") == 2; });
    asio::co_spawn(ex, take("a", "cancelled"),
                   asio::bind_cancellation_slot(signal.slot(), asio::detached));
    co_await until([&] { return mutex.users("a") == 3; });
    asio::co_spawn(ex, take("a", "third"), asio::detached);
    co_await until([&] { return mutex.users("a") == 4; });
    // Key "b" is taken directly while "a" is held and has three waiters; it completes without
    // waiting, which is why "other key held" comes first.
    co_await take("b", "other key");  // never waits for "a"
    signal.emit(asio::cancellation_type::terminal);
    // Two have ended at this point: the "b" taker and the cancelled waiter.
    co_await until([&] { return ended == 2; });
    // Releasing `first` lets "second" and then "third" take "a" in arrival order, bringing `ended`
    // to 4.
    first.reset();
    co_await until([&] { return ended == 4; });
    EXPECT_EQ(mutex.users("a"), 0u);  // a key nobody holds or waits for is gone
    EXPECT_TRUE(mutex.try_lock("a").has_value());
    co_return order;
  };
  EXPECT_EQ(run_task(test()), (std::vector<std::string>{"other key held", "cancelled gave up",
                                                        "second held", "third held"}));
}

TEST(SharedOutcome, a_cancelled_waiter_gets_nothing_and_the_others_get_the_value) {
  auto test = []() -> Task<std::vector<std::optional<int>>> {
    auto ex = co_await asio::this_coro::executor;
    SharedOutcome<int> outcome;
    // Four slots: three for the spawned waiters and one for the wait that starts after the value
    // is set.
    std::vector<std::optional<int>> got(4);
    int ended = 0;
    // One signal per waiter, but only the second is emitted, so only that waiter ends early.
    std::vector<asio::cancellation_signal> signals(3);
    for (std::size_t i = 0; i < 3; ++i) {
      asio::co_spawn(ex, outcome.wait(),
                     asio::bind_cancellation_slot(signals[i].slot(),
                                                  [&, i](std::exception_ptr, std::optional<int> v) {
                                                    got[i] = v;
                                                    ++ended;
                                                  }));
    }
    co_await until([&outcome] { return outcome.waiting() == 3; });
    signals[1].emit(asio::cancellation_type::terminal);
    // Exactly one waiter has ended, the cancelled one, before any value is set.
    co_await until([&ended] { return ended == 1; });
    // Every remaining waiter receives 7; the second set(8) changes nothing, as the expected {7,
    // nullopt, 7, 7} shows.
    outcome.set(7);
    outcome.set(8);  // only the first value counts
    co_await until([&ended] { return ended == 3; });
    got[3] = co_await outcome.wait();  // after the value: at once
    co_return got;
  };
  EXPECT_EQ(run_task(test()), (std::vector<std::optional<int>>{7, std::nullopt, 7, 7}));
}

TEST(SpawnApart, the_task_runs_to_its_end_when_the_caller_is_cancelled) {
  auto test = []() -> Task<bool> {
    auto ex = co_await asio::this_coro::executor;
    // With zero permits, both `apart` and the caller block on `go` until the test releases one.
    AsyncSemaphore go(0);
    std::atomic<bool> finished = false;
    SharedOutcome<bool> caller_ended;
    asio::cancellation_signal signal;
    auto apart = [&]() -> Task<void> {
      co_await go.async_acquire(asio::use_awaitable);
      finished = true;
    };
    auto caller = [&]() -> Task<void> {
      // `apart` is started through spawn_apart, so cancelling the caller must not reach it.
      spawn_apart(co_await asio::this_coro::executor, apart());
      co_await go.async_acquire(asio::use_awaitable);  // cancelled here
    };
    asio::co_spawn(ex, caller(),
                   asio::bind_cancellation_slot(
                       signal.slot(), [&](std::exception_ptr) { caller_ended.set(true); }));
    // Two waiters on `go` means that both the detached task and the caller have reached their
    // acquire.
    co_await until([&go] { return go.waiting() == 2; });
    signal.emit(asio::cancellation_type::terminal);
    (void)co_await caller_ended.wait();
    // With the caller's wait cancelled, `apart` is the only waiter left, so this single permit
    // lets it run to the end.
    go.release();
    co_await until([&finished] { return finished.load(); });
    co_return true;
  };
  EXPECT_TRUE(run_task(test()));
}

// Instrumentation shared by for_each_bounded's children: `alive` is the current count,
// `most_alive` its peak, `ended` the finished count, and `started` the start order.
struct BoundProbe {
  int alive = 0;
  int most_alive = 0;
  int ended = 0;
  std::vector<int> started;
  AsyncSemaphore end_one{0};  // each permit lets one waiting child end
};

// A child that stays alive until the test lets it end (or it is cancelled); the child
// numbered `fail_at` throws as soon as it starts.
Task<void> child(BoundProbe& probe, int i, int fail_at = -1) {
  // The start is recorded before anything can throw, so a failing child still counts as started.
  probe.started.push_back(i);
  probe.most_alive = std::max(probe.most_alive, ++probe.alive);
  // The guard's destructor runs however the coroutine leaves: normal end, the throw below, or
  // cancellation at the acquire. That keeps `alive` and `ended` balanced in every case.
  struct Leave {
    BoundProbe& probe;
    ~Leave() {
      --probe.alive;
      ++probe.ended;
    }
  } leave{probe};
  // This throw comes after `leave` is constructed, so the failing child still decrements `alive`.
  if (i == fail_at) throw std::runtime_error("child failed");
  co_await probe.end_one.async_acquire(asio::use_awaitable);
}

TEST(ForEachBounded, keeps_at_most_k_children_alive_and_starts_them_in_order) {
  for (const int k : {1, 3, 8}) {
    BoundProbe probe;
    run_task([&]() -> Task<void> {
      auto ex = co_await asio::this_coro::executor;
      bool joined = false;
      // The bounded loop is spawned detached so that this coroutine can step the children one at a
      // time and watch the counts between steps.
      asio::co_spawn(
          ex,
          [&]() -> Task<void> {
            co_await for_each_bounded(k, std::views::iota(0, 10),
                                      [&](int i) { return child(probe, i); });
            joined = true;
          },
          asio::detached);
      // One child ends at a time, each time once as many are alive as the bound allows.
      for (int ended = 0; ended < 10; ++ended) {
        // The number of children expected alive before each release. For example, with k=3 and 8
        // ended, only 2 items remain, so 2 are alive.
        const int full = std::min(k, 10 - ended);
        co_await until([&] { return probe.alive == full; });
        // One permit lets exactly one waiting child finish; the next wait then confirms that it
        // has ended.
        probe.end_one.release();
        co_await until([&] { return probe.ended == ended + 1; });
      }
      // `joined` shows that for_each_bounded returned only after its last child.
      co_await until([&] { return joined; });
    }());
    // Every k tested is at most 10, so the peak must reach k exactly and never exceed it.
    EXPECT_EQ(probe.most_alive, std::min(k, 10)) << k;
    EXPECT_EQ(probe.started, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9})) << k;
    EXPECT_EQ(probe.alive, 0) << "every child joined, k=" << k;
  }
}

TEST(ForEachBounded, joins_every_child_and_rethrows_when_one_fails) {
  BoundProbe probe;
  EXPECT_THROW(run_task([&]() -> Task<void> {
                 // With bound 3, children 0 and 1 start and child 1 throws at once. Child 0 waits
                 // on a permit that is never released, so `alive` reaching 0 shows that
                 // for_each_bounded cancelled and joined it before rethrowing.
                 co_await for_each_bounded(3, std::views::iota(0, 100),
                                           [&](int i) { return child(probe, i, /*fail_at=*/1); });
               }()),
               std::runtime_error);
  EXPECT_EQ(probe.alive, 0);
  // Only the children started before the failure count, so at most the bound of 3.
  EXPECT_LE(probe.started.size(), 3u) << "no new child starts after a failure";
}

TEST(ForEachBounded, an_abandoned_caller_cancels_and_joins_its_children) {
  using namespace asio::experimental::awaitable_operators;
  BoundProbe probe;
  // The `||` race ends when `until` sees two children alive; the for_each_bounded branch is then
  // cancelled.
  run_task([&]() -> Task<void> {
    // The caller is abandoned once both children run; the loser of the race is cancelled
    // and must join before the race ends.
    co_await (
        for_each_bounded(2, std::views::iota(0, 50), [&](int i) { return child(probe, i); }) ||
        until([&] { return probe.alive == 2; }));
    // Checked right after the race, so the cancelled children must already be joined.
    EXPECT_EQ(probe.alive, 0);
  }());
  // Bound 2 and cancellation once two are alive: no third child may start.
  EXPECT_EQ(probe.started.size(), 2u);
}

TEST(RunBlocking, runs_on_another_thread_and_resumes_on_the_task) {
  auto test = []() -> Task<bool> {
    // The id is taken on the task's thread before the blocking work runs.
    const auto caller = std::this_thread::get_id();
    auto which = [] { return std::this_thread::get_id(); };
    const auto worker = co_await run_blocking(which);
    // value() reads the id returned by the work, which must differ from the task's thread.
    co_return worker.value() != caller;
  };
  EXPECT_TRUE(run_task(test()));
}

TEST(RunBlocking, hands_back_the_value_or_the_end_of_the_work) {
  auto value = []() -> Task<Blocking<std::string>> {
    const std::string folder(64, 'f');
    // `folder` is captured by reference; it remains in the coroutine frame while the coroutine is
    // suspended on run_blocking.
    auto read = [&folder] { return folder + "/name"; };
    co_return co_await run_blocking(read);
  };
  const auto read = run_task(value());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, std::string(64, 'f') + "/name");

  // `runs` refers to the caller's int, which outlives run_task, so the count is visible after the
  // task ends.
  auto nothing = [](int& runs) -> Task<Blocking<void>> {
    auto work = [&runs] { ++runs; };
    co_return co_await run_blocking(work);
  };
  int runs = 0;
  EXPECT_TRUE(run_task(nothing(runs)).has_value());
  EXPECT_EQ(runs, 1);
}

// Work that throws answers a failure the caller turns into its own error; the exception
// never reaches the caller, and the bug is logged once, with what it said.
TEST(RunBlocking, work_that_throws_answers_a_failure_and_logs_the_bug_once) {
  // `what` is the expected error().what: the exception's message for a standard exception and
  // nullopt for any other thrown type.
  struct Case {
    const char* name;
    std::function<int()> work;
    std::optional<std::string> what;
  };
  const Case cases[] = {
      {"a standard exception", []() -> int { throw std::runtime_error("disk gone"); }, "disk gone"},
      {"an exception of another type", []() -> int { throw 42; }, std::nullopt},
  };
  // Counts occurrences of "bug: " in the captured log; each search resumes one character past the
  // last match.
  const auto bug_lines = [](const std::string& log) {
    std::size_t lines = 0;
    for (std::size_t at = log.find("bug: "); at != std::string::npos;
         at = log.find("bug: ", at + 1))
      ++lines;
    return lines;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    auto answer = [](std::function<int()> work) -> Task<Blocking<int>> {
      co_return co_await run_blocking(work);
    };
    const auto failed = run_task(answer(c.work));
    // Capture stops only after run_task has returned, so the log holds whatever the run wrote to
    // stderr.
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().what, c.what);
    EXPECT_EQ(failed.error().text(), "background task failed");
    EXPECT_EQ(bug_lines(log), 1u) << log;
    // For a thrown type without a message, the log is expected to contain "unknown exception"
    // instead.
    EXPECT_NE(log.find(c.what.value_or("unknown exception")), std::string::npos) << log;
  }

  ::testing::internal::CaptureStderr();
  // The void variant also reports the thrown message in `what` and logs the bug once.
  auto nothing = []() -> Task<Blocking<void>> {
    auto work = [] { throw std::logic_error("no folder"); };
    co_return co_await run_blocking(work);
  };
  const auto failed = run_task(nothing());
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().what, "no folder");
  EXPECT_EQ(bug_lines(log), 1u) << log;
}

}  // namespace
}  // namespace quarlane::runtime
