// The one hand-off from any thread to the GTK main thread: closures and core events queued
// under a lock and run, in the order they were posted, by the main loop. GTK and WebKit are
// touched only from these closures or from GTK's own callbacks.
//
// Each wake-up of the main thread costs far more than the event it carries, and a copy of
// many small files sends thousands of events a second: a closure (an answer, say) wakes the
// main thread at once, while core events alone wait up to a frame for others; one wake-up
// is pending at a time, whatever arrives meanwhile. An event is queued as its two texts, with
// no closure of its own.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace quarlane::desktop {

// Where core events go on the main thread.
using EventSink = std::function<void(std::string_view event, const std::string& payload)>;

class MainQueue {
 public:
  // How the queue has the main loop call drain(): at once, or within a frame.
  struct Waker {
    std::function<void(MainQueue& queue)> now;
    std::function<void(MainQueue& queue)> within_frame;
  };

  explicit MainQueue(Waker waker) : waker_(std::move(waker)) {}
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Thread-safe; fn runs soon on the main thread, after everything posted before it.
  void post(std::function<void()> fn);
  // Thread-safe; `sink` gets the event on the main thread within a frame (sooner when a
  // closure is posted after it), after everything posted before it.
  void post_event(std::shared_ptr<const EventSink> sink, std::string event, std::string payload);
  // Runs everything queued, in order. Main thread only (the waker's callback).
  void drain();
  // True on the thread that runs the default main context.
  static bool on_main_thread();

 private:
  enum class Wake { none, within_frame, now };
  struct Item {
    std::function<void()> fn;  // empty for an event
    std::shared_ptr<const EventSink> sink;
    std::string event;
    std::string payload;
  };

  Waker waker_;
  std::mutex mutex_;
  std::deque<Item> queue_;
  Wake pending_ = Wake::none;  // the strongest wake-up asked for since the last drain
};

// The process-wide queue, woken through the default main context.
MainQueue& main_queue();

}  // namespace quarlane::desktop
