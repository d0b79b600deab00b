// The multi-threaded runtime: one worker thread per logical processor runs the command
// tasks; each spawned task gets a strand of its own, so a task and the children it starts
// never run at the same time on two threads. Blocking file work goes to a separate pool
// through run_blocking, which resumes the task on its own executor afterwards and answers a
// value, never an exception; a runtime is not torn down until the pool has let go of every
// such call of its tasks.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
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

  // Stops the workers; tasks still suspended are abandoned. Then waits for the blocking
  // calls its tasks started to return and for outside threads to finish handing back, so
  // none of them touches a runtime that is gone. Used at exit and by tests.
  void shutdown();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
};

// Starts `task` detached on a strand of its own, on the execution context that `near` runs
// on, bound to no caller's cancellation: it runs to its end whatever happens to the task
// that started it (work shared by several tasks, such as a token refresh).
void spawn_apart(const asio::any_io_executor& near, Task<void> task);

// An exception that escaped work where none is expected is a bug: it is logged once, with
// what it says, and the text to fail that work with is returned.
std::string escaped_bug(std::exception_ptr error);

// Blocking work that an exception ended: a bug, logged once (escaped_bug) where it was
// caught. The work's caller fails with an error of its own type saying text().
struct BlockingFailure {
  std::optional<std::string> what;  // the exception's message; none when it carried none
  // What the caller's error says; the log holds what the exception said.
  static std::string text() { return "background task failed"; }
};

// What blocking work answers: its own value, or the failure that ended it.
template <class R>
using Blocking = Result<R, BlockingFailure>;

// The process-wide pool for blocking file work (sized for I/O, not for the processors).
asio::thread_pool& blocking_pool();

// Calls that a thread outside the runtime (the blocking pool, an HTTP transfer thread)
// will hand back to a task of one execution context. Runtime::shutdown closes the count
// and waits for it to reach zero, so no such thread touches a runtime that is gone.
class OutsideCalls {
 public:
  // For calls started by a running task: always counted.
  void begin();
  // For a thread that enters only to hand back: false once the runtime is shut down; the
  // task was abandoned and its handler must then be neither run nor destroyed.
  bool try_begin();
  void end();
  void close_and_wait();

 private:
  std::mutex mutex_;
  std::condition_variable none_;
  std::size_t active_ = 0;
  bool closed_ = false;
};

// The count of one execution context (a runtime's io_context). Shared, so that an outside
// thread may finish with it after the context is gone.
std::shared_ptr<OutsideCalls> outside_calls(asio::execution_context& context);

namespace detail {

// Runs the work and keeps its outcome: an exception that escapes it is logged as a bug
// here, on the pool thread, and answered as an error.
template <class R>
struct BlockingOutcome {
  using Signature = void(Blocking<R>);
  std::optional<Blocking<R>> outcome;

  template <class Fn>
  void run(Fn& fn) {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        outcome.emplace();
      } else {
        outcome.emplace(success(fn()));
      }
    } catch (const std::exception& e) {
      (void)escaped_bug(std::current_exception());
      outcome.emplace(fail(BlockingFailure{e.what()}));
    } catch (...) {
      (void)escaped_bug(std::current_exception());
      outcome.emplace(fail(BlockingFailure{}));
    }
  }
  template <class Handler>
  void deliver(Handler& handler) {
    std::move(handler)(std::move(*outcome));
  }
};

template <class Handler>
using TrackedExecutor =
    std::decay_t<decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                                       asio::execution::outstanding_work.tracked))>;

// The pool side of one blocking call. The task's completion handler and the work it keeps
// counted on the task's context go back to the task in one post; only then is the call
// counted out, so the runtime may be destroyed as soon as the count is zero.
template <class Fn, class Handler>
struct BlockingJob {
  Fn fn;
  Handler handler;
  TrackedExecutor<Handler> work;
  std::shared_ptr<OutsideCalls> calls;

  void operator()() {
    {
      BlockingOutcome<std::invoke_result_t<Fn&>> outcome;
      {
        Fn local = std::move(fn);
        outcome.run(local);
      }
      auto caller = asio::get_associated_executor(handler);
      asio::post(caller, [handler = std::move(handler), work = std::move(work),
                          outcome = std::move(outcome)]() mutable { outcome.deliver(handler); });
    }
    calls->end();
  }
};

// Posts the call to `where`, an executor of the blocking pool.
template <class Where>
struct InitiateBlocking {
  Where where;

  template <class Handler, class Fn>
  void operator()(Handler handler, Fn fn) const {
    auto caller = asio::get_associated_executor(handler);
    auto calls = outside_calls(asio::query(caller, asio::execution::context));
    calls->begin();
    asio::post(where, BlockingJob<Fn, Handler>{
                          std::move(fn), std::move(handler),
                          asio::prefer(caller, asio::execution::outstanding_work.tracked),
                          std::move(calls)});
  }
};

// Not a coroutine: the awaitable holds its own copy of fn until it is awaited.
template <class Fn>
auto start_blocking(Fn fn) {
  using Outcome = BlockingOutcome<std::invoke_result_t<Fn&>>;
  return asio::async_initiate<const asio::use_awaitable_t<>&, typename Outcome::Signature>(
      InitiateBlocking<asio::thread_pool::executor_type>{blocking_pool().get_executor()},
      asio::use_awaitable, std::move(fn));
}

template <class Fn>
auto call_blocking(Fn fn) -> Task<Blocking<std::invoke_result_t<Fn&>>> {
  auto started = start_blocking(std::move(fn));
  co_return co_await std::move(started);
}

}  // namespace detail

// Runs fn() on the blocking pool and resumes the calling task on its own executor with what
// fn answered, or with a BlockingFailure when an exception escaped fn (a bug, logged once).
// Callers turn that into an error of their own type; fn needs no catch of its own.
// Takes the caller's named closure and moves it in: `auto work = [path] {...};
// co_await run_blocking(work);`. A closure made in the call (a temporary, or a moved one)
// does not compile: GCC 12 destroys a closure twice when it is a by-value argument inside a
// co_await expression, a prvalue coroutine argument, or the capture list of a lambda
// coroutine. Deliberately not a coroutine: the named copy goes into a plain coroutine
// parameter.
template <class Fn>
auto run_blocking(Fn& fn) -> Task<Blocking<std::invoke_result_t<std::remove_cv_t<Fn>&>>> {
  std::remove_cv_t<Fn> owned(std::move(fn));
  return detail::call_blocking(std::move(owned));
}
template <class Fn>
void run_blocking(Fn&& fn) = delete;

// Starts fn() on `where` (an executor of the blocking pool, such as a strand of it) at once,
// without waiting, and hands the outcome to `handler` on the executor bound to it, as
// run_blocking would: handler(Blocking<R>).
template <class Where, class Fn, class Handler>
void start_blocking_on(const Where& where, Fn fn, Handler handler) {
  using Outcome = detail::BlockingOutcome<std::invoke_result_t<Fn&>>;
  asio::async_initiate<Handler, typename Outcome::Signature>(detail::InitiateBlocking<Where>{where},
                                                             handler, std::move(fn));
}

}  // namespace quarlane::runtime
