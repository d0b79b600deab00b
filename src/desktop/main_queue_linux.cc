#include <glib.h>

#include "desktop/main_queue.h"

namespace quarlane::desktop {
namespace {

// A frame: the page draws what arrived once a frame anyway.
constexpr unsigned kFrameMs = 16;

int run_drain(void* queue) {
  static_cast<MainQueue*>(queue)->drain();
  return G_SOURCE_REMOVE;
}

// A wake-up that finds the queue already drained by another runs nothing.
void wake_now(MainQueue& queue) {
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_drain, &queue, nullptr);
}

void wake_within_frame(MainQueue& queue) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, kFrameMs, &run_drain, &queue, nullptr);
}

}  // namespace

bool MainQueue::on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

MainQueue& main_queue() {
  static MainQueue* queue =
      new MainQueue({&wake_now, &wake_within_frame});  // lives until the process ends
  return *queue;
}

}  // namespace quarlane::desktop
