// The one hand-off from any thread to the GTK main thread: closures queued under a lock and
// run, in order, by an idle source of the default main context. GTK and WebKit are touched
// only from these closures or from GTK's own callbacks.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace quarlane::desktop {

class MainQueue {
 public:
  // Thread-safe; fn runs later on the main thread.
  void post(std::function<void()> fn);
  // True on the thread that runs the default main context.
  static bool on_main_thread();

 private:
  static int drain(void* self);

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
};

// The process-wide queue.
MainQueue& main_queue();

}  // namespace quarlane::desktop
