// Shared set-up of the session and sign-in tests: an application handle whose token, API
// and Graph endpoints point at one loopback fake, a clock the test moves by hand, and a
// runtime on which several commands run at once.
#pragma once

#include <atomic>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_handle.h"
#include "runtime/runtime.h"
#include "state/app_state.h"
#include "support/eventually.h"
#include "support/fake_server.h"
#include "support/recording.h"

namespace quarlane::testing {

inline constexpr char kMsTokenPath[] = "/common/oauth2/v2.0/token";
inline constexpr char kDropboxTokenPath[] = "/oauth2/token";
inline constexpr char kAccountPath[] = "/2/users/get_current_account";
inline constexpr char kMePath[] = "/v1.0/me";

// The session clock, moved by hand: advancing it is what a suspend of the machine does to
// an expiry, as the real one (runtime::BootClock) goes on while the machine sleeps.
class ManualClock {
 public:
  using Clock = runtime::BootClock;
  runtime::MonotonicClock clock() const {
    return [ticks = ticks_] { return at(ticks->load()); };
  }
  void advance(std::chrono::seconds by) {
    *ticks_ += std::chrono::duration_cast<Clock::duration>(by).count();
  }
  Clock::time_point now() const { return at(ticks_->load()); }

 private:
  static Clock::time_point at(std::int64_t ticks) {
    return Clock::time_point(Clock::duration(ticks));
  }
  std::shared_ptr<std::atomic<std::int64_t>> ticks_ = std::make_shared<std::atomic<std::int64_t>>(
      std::chrono::duration_cast<Clock::duration>(std::chrono::hours(1)).count());
};

struct SessionWorld {
  FakeServer server;
  EventRecorder recorder;
  RecordingSleeper sleeper;
  ManualClock clock;
  platform::AppHandle app = make_app();
  state::AppState state;
  runtime::Runtime runtime{4};

  platform::AppHandle make_app() {
    platform::AppHandle a = test_app(recorder);
    a.endpoints.set(platform::kMicrosoftTokenUrl, server.origin() + kMsTokenPath);
    a.endpoints.set(platform::kDropboxTokenUrl, server.origin() + kDropboxTokenPath);
    a.endpoints.set(platform::kDropboxApiBase, server.origin() + "/2");
    a.endpoints.set(platform::kGraphBase, server.origin() + "/v1.0");
    a.endpoints.set(platform::kMicrosoftAuthorizeUrl, server.origin() + "/ms/authorize");
    a.endpoints.set(platform::kDropboxAuthorizeUrl, server.origin() + "/oauth2/authorize");
    a.sleeper = sleeper.sleeper();
    a.monotonic_clock = clock.clock();
    return a;
  }

  // Starts a task on a strand of its own; get() the future for its result.
  template <class T>
  std::future<T> start(Task<T> task) {
    return asio::co_spawn(asio::make_strand(runtime.executor()), std::move(task), asio::use_future);
  }

  template <class T>
  T run(Task<T> task) {
    return start(std::move(task)).get();
  }

  std::size_t count(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path ? 1 : 0;
    return n;
  }
};

}  // namespace quarlane::testing
