/*
 * Checks when MainQueue asks its waker for a wake-up and in what order it runs what was posted.
 * The waker's two callbacks record "now" or "frame", so each case can compare the wake-ups
 * requested while posting. Draining must then run events and closures in post order, and after a
 * drain the next post must ask for a wake-up again.
 */
#include "desktop/main_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quarlane::desktop {
namespace {

TEST(MainQueue, EventsAloneWaitAFrameOnOneWakeUpAndAClosureRunsAfterTheEventsBeforeIt) {
  std::vector<std::string> wakes;  // the wake-ups asked for, in order
  const MainQueue::Waker waker{[&wakes](MainQueue&) { wakes.push_back("now"); },
                               [&wakes](MainQueue&) { wakes.push_back("frame"); }};
  const struct {
    const char* name;
    const char* posts;  // 'e': an event, 'c': a closure
    std::vector<std::string> wakes;
  } cases[] = {
      {"a burst of events", "eeeeeeeeee", {"frame"}},
      {"closures", "ccc", {"now"}},
      {"an answer after events", "eeec", {"frame", "now"}},
      {"events after an answer", "ceee", {"now"}},
      {"events around an answer", "eecee", {"frame", "now"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wakes.clear();
    MainQueue queue(waker);
    std::vector<std::string> ran;
    // The sink logs each event as its name and payload, in the same form as the expected list, so
    // events and closures can be checked as one ordered sequence.
    auto sink = std::make_shared<const EventSink>(
        [&ran](std::string_view event, const std::string& payload) {
          ran.push_back(std::string(event) + " " + payload);
        });
    std::vector<std::string> want;
    for (const char* p = c.posts; *p != '\0'; ++p) {
      const std::string n = std::to_string(p - c.posts);
      if (*p == 'e') {
        queue.post_event(sink, "transfer-progress", n);
        want.push_back("transfer-progress " + n);
      } else {
        queue.post([&ran, n] { ran.push_back("closure " + n); });
        want.push_back("closure " + n);
      }
    }
    // Only wake-ups requested during posting count here: "eeec" asks for a frame on the first
    // event, then for now on the closure, and the later events add nothing.
    EXPECT_EQ(wakes, c.wakes);
    queue.drain();
    EXPECT_EQ(ran, want);

    // Drained, the queue asks for a wake-up again with the next post.
    wakes.clear();
    queue.post_event(sink, "watch-scan", "{}");
    queue.post_event(sink, "watch-scan", "{}");
    EXPECT_EQ(wakes, std::vector<std::string>{"frame"});
  }
}

}  // namespace
}  // namespace quarlane::desktop
