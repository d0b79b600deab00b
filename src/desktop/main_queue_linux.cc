#include <glib.h>

#include "desktop/main_queue.h"

namespace quarlane::desktop {

void MainQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  if (!scheduled_) {
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, reinterpret_cast<GSourceFunc>(&MainQueue::drain), this,
                    nullptr);
  }
}

bool MainQueue::on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

int MainQueue::drain(void* self) {
  auto* queue = static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue->mutex_);
    batch.swap(queue->queue_);
    queue->scheduled_ = false;
  }
  for (auto& fn : batch) fn();
  return G_SOURCE_REMOVE;
}

MainQueue& main_queue() {
  static MainQueue* queue = new MainQueue();  // lives until the process ends
  return *queue;
}

}  // namespace quarlane::desktop
