// Test doubles for the application handle: an event recorder and a sleeper that records its
// waits instead of spending them.
#pragma once

#include <chrono>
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

}  // namespace quarlane::testing
