// Test doubles for the application handle: an event recorder, a sleeper that records its
// waits instead of spending them, and run_task to drive a coroutine to its end.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/app_handle.h"
#include "runtime/runtime.h"

namespace quarlane::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;  // JSON text as emitted
};

class EventRecorder {
 public:
  // Installs itself as app.emit (the recorder must outlive the handle's use).
  void attach(platform::AppHandle& app);
  std::vector<RecordedEvent> events() const;
  std::vector<Json> payloads(const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

class RecordingSleeper {
 public:
  runtime::Sleeper sleeper();
  std::vector<std::chrono::milliseconds> waits() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// An AppHandle for tests: events recorded, no browser, the given data folder, and an
// in-memory credential store.
platform::AppHandle test_app(EventRecorder& recorder, std::filesystem::path app_data = {});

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
