/*
 * Drives the probe_media command through a real Dispatcher on a runtime, the way a client would.
 * call() submits an Invocation whose Resolver stores the (ok, text) pair under a mutex and wakes
 * the waiting test thread. The tests show that bad arguments reject with a JSON-encoded message.
 * They also show that probing resolves with ok true and the result JSON, even when the file itself
 * is missing.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "commands/dispatcher.h"
#include "support/recording.h"
#include "support/sandbox.h"

namespace quarlane::probe {
namespace {

// Calls probe_media through the real dispatcher and waits for its answer.
struct ProbeMediaCommand : ::testing::Test {
  quarlane::testing::EventRecorder events;
  runtime::Runtime runtime{2};
  commands::Dispatcher dispatcher{runtime, quarlane::testing::test_app(events)};
  // Stops the workers before the dispatcher they may still be using is destroyed.
  ~ProbeMediaCommand() override { runtime.shutdown(); }

  // The resolver may run on a worker thread, hence the mutex and condition variable. The wait
  // predicate covers an answer that arrives before waiting starts, as well as spurious wakeups.
  // After ten seconds with no answer it returns (false, "no answer"), so a stuck command fails the
  // test instead of hanging it.
  std::pair<bool, std::string> call(Json args) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::pair<bool, std::string>> answer;
    dispatcher.handle(commands::Invocation{"probe_media", std::move(args),
                                           commands::Resolver([&](bool ok, std::string text) {
                                             std::lock_guard lock(mutex);
                                             answer.emplace(ok, std::move(text));
                                             done.notify_all();
                                           })});
    std::unique_lock lock(mutex);
    done.wait_for(lock, std::chrono::seconds(10), [&] { return answer.has_value(); });
    return answer.value_or(std::pair{false, std::string("no answer")});
  }
};

TEST_F(ProbeMediaCommand, RejectsOnlyABadPathArgument) {
  const struct {
    std::string name;
    Json args;
    std::string rejection;
  } cases[] = {
      {"missing", Json::object(),
       "invalid args `path` for command `probe_media`: command probe_media missing required key "
       "path"},
      {"number", Json{{"path", 5}},
       "invalid args `path` for command `probe_media`: invalid type: integer `5`, expected a "
       "string"},
  };
  for (const auto& c : cases) {
    auto [ok, text] = call(c.args);
    EXPECT_FALSE(ok) << c.name;
    // The rejection text is a JSON string value, so it is parsed and unwrapped before being
    // compared.
    EXPECT_EQ(Json::parse(text).get<std::string>(), c.rejection) << c.name;
  }
}

TEST_F(ProbeMediaCommand, ResolvesWithTheResultForMissingAndUncheckedFiles) {
  quarlane::testing::Sandbox sandbox;
  const std::string json_path = sandbox.write("settings.json", "{}").string();
  auto [ok, text] = call(Json{{"path", json_path}});
  EXPECT_TRUE(ok);
  EXPECT_EQ(
      text,
      R"({"kind":"other","container":"JSON","checked":false,"ok":true,"issues":[],"duration_secs":null,"video":null,"image":null})");
  // A missing .mp4 still resolves with ok true; the failure lives in the result's own ok and
  // issues, not in the command outcome.
  auto [ok2, text2] = call(Json{{"path", (sandbox / "gone.mp4").string()}});
  EXPECT_TRUE(ok2);
  EXPECT_EQ(
      text2,
      R"j({"kind":"video","container":"MP4","checked":true,"ok":false,"issues":["cannot open file: No such file or directory (os error 2)"],"duration_secs":null,"video":null,"image":null})j");
}

}  // namespace
}  // namespace quarlane::probe
