// The multi-threaded runtime: one worker thread per logical processor runs the command
// tasks; each spawned task gets a strand of its own, so a task and the children it starts
// never run at the same time on two threads. Blocking file work goes to a separate pool
// through run_blocking, which resumes the task on its own executor afterwards.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "runtime/asio.h"

namespace quarlane::runtime {

class Runtime {
 public:
  // threads == 0: one per logical processor.
  explicit Runtime(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor();

  // Starts a detached task on a strand of its own. An exception escaping it is a bug:
  // it is written to standard error and the process goes on.
  void spawn(Task<void> task);

  // Stops the workers; tasks still suspended are abandoned. Used at exit and by tests.
  void shutdown();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
};

// The process-wide pool for blocking file work (sized for I/O, not for the processors).
asio::thread_pool& blocking_pool();

namespace detail {
template <class Fn>
auto call_blocking(Fn fn) -> Task<std::invoke_result_t<Fn&>> {
  co_return fn();
}
}  // namespace detail

// Runs fn() on the blocking pool and resumes the calling task on its own executor.
// Deliberately not a coroutine, taking fn by reference and moving a named copy into a
// plain coroutine parameter: GCC 12 destroys a closure twice when it is a by-value
// argument inside a co_await expression, a prvalue coroutine argument, or the capture
// list of a lambda coroutine. Callers name a capturing closure before passing it:
// `auto work = [path] {...}; co_await run_blocking(std::move(work));`.
template <class Fn>
auto run_blocking(Fn&& fn) -> Task<std::invoke_result_t<std::decay_t<Fn>&>> {
  std::decay_t<Fn> owned(std::forward<Fn>(fn));
  return asio::co_spawn(blocking_pool(), detail::call_blocking(std::move(owned)),
                        asio::use_awaitable);
}

}  // namespace quarlane::runtime
