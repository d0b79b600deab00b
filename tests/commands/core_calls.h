// Calls commands through the real dispatcher in-process, as the page would, and waits for
// each answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "commands/dispatcher.h"
#include "support/recording.h"

namespace quarlane::testing {

struct Answer {
  bool ok = false;
  std::string text;  // the JSON text of the value, or the rejection as a JSON string
  // The rejection, decoded from its JSON string ("" when the call resolved).
  std::string rejection() const { return ok ? "" : Json::parse(text).get<std::string>(); }
};

class CoreCalls {
 public:
  explicit CoreCalls(platform::AppHandle app, unsigned threads = 2)
      : runtime_(std::in_place, threads), dispatcher_(*runtime_, std::move(app)) {}
  // The runtime goes first: a task may still be ending on a worker after its answer, and
  // the tasks it abandons are destroyed with it, while the dispatcher's state and the
  // answer map they use are still there.
  ~CoreCalls() { runtime_.reset(); }
  CoreCalls(const CoreCalls&) = delete;
  CoreCalls& operator=(const CoreCalls&) = delete;

  // Starts a call and returns its id; wait(id) gives its answer.
  int start(const std::string& command, Json args) { return start_any(command, std::move(args)); }
  int start(const std::string& command, commands::RawBytes bytes) {
    return start_any(command, std::move(bytes));
  }

  Answer wait(int id) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return answers_.count(id) > 0; });
    if (answers_.count(id) == 0) return {false, "\"no answer\""};
    return answers_.at(id);
  }

  // Whether the call has been answered by now; does not wait.
  bool answered(int id) {
    std::lock_guard lock(mutex_);
    return answers_.count(id) > 0;
  }

  Answer call(const std::string& command, Json args) {
    return wait(start(command, std::move(args)));
  }

  state::AppState& state() { return dispatcher_.state(); }
  commands::Dispatcher& dispatcher() { return dispatcher_; }

 private:
  int start_any(const std::string& command, std::variant<Json, commands::RawBytes> args) {
    int id = 0;
    {
      std::lock_guard lock(mutex_);
      id = next_id_++;
    }
    dispatcher_.handle(commands::Invocation{
        command, std::move(args), commands::Resolver([this, id](bool ok, std::string text) {
          std::lock_guard lock(mutex_);
          answers_[id] = {ok, std::move(text)};
          changed_.notify_all();
        })});
    return id;
  }

  std::optional<runtime::Runtime> runtime_;
  commands::Dispatcher dispatcher_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, Answer> answers_;
  int next_id_ = 0;
};

}  // namespace quarlane::testing
