// The one runtime of a test process, as the application has one, and run_task, which drives
// a task to its end on a strand of it, as the dispatcher runs a command.
#pragma once

#include <exception>
#include <future>

#include "runtime/runtime.h"

namespace quarlane::testing {

// The runtime shared by every test of the process, as the app has one.
runtime::Runtime& test_runtime();

// Runs a task on a strand of the shared test runtime, as the dispatcher does, and returns
// its result (rethrows its exception).
template <class T>
T run_task(Task<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(asio::make_strand(test_runtime().executor()), std::move(task),
                 [&promise](std::exception_ptr e, T value) {
                   if (e) {
                     promise.set_exception(e);
                   } else {
                     promise.set_value(std::move(value));
                   }
                 });
  return future.get();
}

inline void run_task(Task<void> task) {
  std::promise<void> promise;
  auto future = promise.get_future();
  asio::co_spawn(asio::make_strand(test_runtime().executor()), std::move(task),
                 [&promise](std::exception_ptr e) {
                   if (e) {
                     promise.set_exception(e);
                   } else {
                     promise.set_value();
                   }
                 });
  future.get();
}

}  // namespace quarlane::testing
