/*
 * Test doubles for the app handle. An event recorder captures emitted events under a mutex, a
 * sleeper logs the waits it is asked for without waiting, and a test app combines the recorder
 * with a stubbed URL opener, a data directory and in-memory credentials.
 */
#include "support/recording.h"

namespace quarlane::testing {

void EventRecorder::attach(platform::AppHandle& app) {
  app.emit = [this](std::string_view name, std::string payload) {
    std::lock_guard lock(mutex_);
    events_.push_back(RecordedEvent{std::string(name), std::move(payload)});
  };
}

std::vector<RecordedEvent> EventRecorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Json> EventRecorder::payloads(const std::string& name) const {
  std::vector<Json> out;
  for (const auto& e : events()) {
    if (e.name == name) out.push_back(Json::parse(e.payload));
  }
  return out;
}

runtime::Sleeper RecordingSleeper::sleeper() {
  // Captures shared_ by value, so every sleeper handed out appends to the same list that waits()
  // reads.
  return [shared = shared_](std::chrono::milliseconds d) -> Task<void> {
    {
      std::lock_guard lock(shared->mutex);
      shared->waits.push_back(d);
    }
    co_return;
  };
}

std::vector<std::chrono::milliseconds> RecordingSleeper::waits() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->waits;
}

platform::AppHandle test_app(EventRecorder& recorder, std::filesystem::path app_data) {
  platform::AppHandle app;
  recorder.attach(app);
  app.open_url = [](const std::string&) -> Result<void, std::string> { return {}; };
  app.app_data_dir = [app_data]() -> Result<std::filesystem::path, std::string> {
    // An empty path stands for an unknown data directory and is returned as an error.
    if (app_data.empty()) return std::string("unknown path");
    return app_data;
  };
  app.credentials = platform::memory_credentials();
  return app;
}

}  // namespace quarlane::testing
