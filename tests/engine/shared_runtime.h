// Runs engine tasks on one runtime that lives for the whole test process, as the app's
// does.
#pragma once

#include <future>

#include "runtime/runtime.h"

namespace quarlane::engine::test {

inline runtime::Runtime& shared_runtime() {
  static auto* rt = new runtime::Runtime(4);  // never destroyed, like the app's
  return *rt;
}

template <class T>
T run(Task<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(shared_runtime().executor(), std::move(task),
                 [&promise](std::exception_ptr e, T value) {
                   if (e) {
                     promise.set_exception(e);
                   } else {
                     promise.set_value(std::move(value));
                   }
                 });
  return future.get();
}

inline void run(Task<void> task) {
  std::promise<void> promise;
  auto future = promise.get_future();
  asio::co_spawn(shared_runtime().executor(), std::move(task), [&promise](std::exception_ptr e) {
    if (e) {
      promise.set_exception(e);
    } else {
      promise.set_value();
    }
  });
  future.get();
}

}  // namespace quarlane::engine::test
