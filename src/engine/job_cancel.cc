#include "engine/job_cancel.h"

namespace quarlane::engine {

void JobCancel::request() {
  requested_.store(true, std::memory_order_relaxed);
  // A last step under way ends before the cancel answers; every later one sees the flag.
  { std::lock_guard landing(landing_); }
  std::lock_guard lock(mutex_);
  if (drop_) asio::post(strand_, drop_);
}

void JobCancel::on_request(asio::any_io_executor strand, std::function<void()> drop) {
  std::lock_guard lock(mutex_);
  strand_ = std::move(strand);
  drop_ = std::move(drop);
}

void JobCancel::detach() {
  std::lock_guard lock(mutex_);
  drop_ = nullptr;
  strand_ = asio::any_io_executor();
}

RunningJobs::Entry& RunningJobs::Entry::operator=(Entry&& other) noexcept {
  if (this != &other) {
    leave();
    jobs_ = other.jobs_;
    it_ = other.it_;
    other.jobs_ = nullptr;
  }
  return *this;
}

void RunningJobs::Entry::leave() {
  if (jobs_ == nullptr) return;
  std::lock_guard lock(jobs_->mutex_);
  jobs_->jobs_.erase(it_);
  jobs_ = nullptr;
}

RunningJobs::Entry RunningJobs::add() {
  std::lock_guard lock(mutex_);
  return Entry(this, jobs_.insert(jobs_.end(), std::make_shared<JobCancel>()));
}

void RunningJobs::cancel_all() {
  std::lock_guard lock(mutex_);
  for (const auto& job : jobs_) job->request();
}

}  // namespace quarlane::engine
