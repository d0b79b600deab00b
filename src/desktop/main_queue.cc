/*
 * Posts append under one lock, and drain runs the whole queue in post order. The waker is called
 * only when a post raises the pending wake-up: a closure raises it to now, and an event raises it
 * from none to within_frame.
 */
#include "desktop/main_queue.h"

#include <utility>

namespace quarlane::desktop {

void MainQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(Item{std::move(fn), nullptr, {}, {}});
  if (pending_ != Wake::now) {
    pending_ = Wake::now;
    waker_.now(*this);
  }
}

void MainQueue::post_event(std::shared_ptr<const EventSink> sink, std::string event,
                           std::string payload) {
  std::lock_guard lock(mutex_);
  queue_.push_back(Item{{}, std::move(sink), std::move(event), std::move(payload)});
  if (pending_ == Wake::none) {
    pending_ = Wake::within_frame;
    waker_.within_frame(*this);
  }
}

void MainQueue::drain() {
  std::deque<Item> batch;
  {
    std::lock_guard lock(mutex_);
    // Swapped out under the lock so the items run unlocked and may post again; resetting pending_
    // here makes such a post wake the loop anew.
    batch.swap(queue_);
    pending_ = Wake::none;
  }
  for (Item& item : batch) {
    if (item.fn) {
      item.fn();
    } else if (item.sink && *item.sink) {
      (*item.sink)(item.event, item.payload);
    }
  }
}

}  // namespace quarlane::desktop
