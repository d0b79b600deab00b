/*
 * Holds the locked bookkeeping behind JobCancel and RunningJobs. request sets the flag, posts the
 * signal to whatever strand bound has recorded, and either runs `settled` at once or parks it
 * until leave_step brings the step count to zero. RunningJobs keeps shared JobCancel pointers in a
 * list that each Entry erases itself from; cancel_all copies the list under its lock, then
 * requests each job outside it.
 */
#include "engine/job_cancel.h"

#include <utility>

namespace quarlane::engine {

void JobCancel::request(std::function<void()> settled) {
  asio::any_io_executor strand;
  {
    std::lock_guard lock(mutex_);
    requested_.store(true, std::memory_order_relaxed);
    strand = strand_;
    // Moving `settled` into the parked list empties it here, so the call below does not also run
    // it.
    if (stepping_ > 0 && settled) settled_.push_back(std::exchange(settled, nullptr));
  }
  // Posted after the lock is released; shared_from_this keeps the JobCancel alive until the strand
  // runs emit.
  if (strand) asio::post(strand, [self = shared_from_this()] { self->emit(); });
  if (settled) settled();
}

bool JobCancel::enter_step() {
  std::lock_guard lock(mutex_);
  // Checked under the lock that request takes, so a step either counts before the flag is set, and
  // so delays `settled`, or sees the flag and never starts.
  if (requested()) return false;
  ++stepping_;
  return true;
}

void JobCancel::leave_step() {
  std::vector<std::function<void()>> settled;
  {
    std::lock_guard lock(mutex_);
    if (--stepping_ == 0) settled.swap(settled_);
  }
  for (auto& then : settled) then();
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

void RunningJobs::cancel_all(std::function<void()> settled) {
  std::vector<std::shared_ptr<JobCancel>> jobs;
  {
    std::lock_guard lock(mutex_);
    jobs.assign(jobs_.begin(), jobs_.end());
  }
  // Settled when the last of them is; the count starts at one for this loop itself.
  struct Countdown {
    std::atomic<std::size_t> left;
    std::function<void()> then;
    Countdown(std::size_t count, std::function<void()> settled)
        : left(count), then(std::move(settled)) {}
    void done() {
      if (left.fetch_sub(1) == 1 && then) then();
    }
  };
  // Two jobs give a count of three; each job's settlement takes one, and the loop's own done takes
  // the last. With no jobs, the count of one falls to zero below and `settled` runs at once.
  auto countdown = std::make_shared<Countdown>(jobs.size() + 1, std::move(settled));
  for (const auto& job : jobs) job->request([countdown] { countdown->done(); });
  countdown->done();
}

}  // namespace quarlane::engine
