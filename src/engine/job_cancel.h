// Cancellation of copy jobs. Every job (a start_copy or a sync_dir, from the moment the
// command arrives) has a JobCancel of its own; cancel_transfers cancels the jobs registered
// in RunningJobs at that moment and no others, so a job that starts later starts clear and
// can never clear another's. A cancel is requested from any thread; once the job runs on
// its strand, the cancel also drops the job's requests in flight and their retry waits, on
// that strand. A file's last step (archive and final rename) and the cancel exclude each
// other: a cancel is settled only once no step under way is left, none starts after it,
// and nobody blocks a thread to wait for that.
#pragma once

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/asio.h"

namespace quarlane::engine {

class JobCancel {
 public:
  bool requested() const { return requested_.load(std::memory_order_relaxed); }

  // Sets the flag and, when the job runs, posts its drop to the job's strand; from any
  // thread, at once. `settled` runs once no last step of the job is under way: here, or on
  // the thread that ends the last such step.
  void request(std::function<void()> settled = {});

  // Runs `step`, a file's archive and final rename, unless the job is cancelled; answers
  // whether it ran. Steps of one job run one at a time.
  template <class Step>
  bool land(Step&& step) {
    if (!enter_step()) return false;
    struct Leave {
      JobCancel& cancel;
      ~Leave() { cancel.leave_step(); }
    } leave{*this};
    std::lock_guard order(order_);
    step();
    return true;
  }

  // From now on a cancel runs `drop` on `strand`; a cancel that came earlier is seen by the
  // flag alone, which every file reads before it starts a request.
  void on_request(asio::any_io_executor strand, std::function<void()> drop);

  // The job has ended: later cancels post nothing.
  void detach();

 private:
  bool enter_step();
  void leave_step();

  std::atomic<bool> requested_{false};
  std::mutex order_;  // held by a last step
  std::mutex mutex_;  // guards the four below
  std::size_t stepping_ = 0;
  std::vector<std::function<void()>> settled_;
  asio::any_io_executor strand_;
  std::function<void()> drop_;
};

// Awaits `wait` unless the job is cancelled first: a cancel, before or during the wait,
// abandons it and answers nothing. For what a job waits on before its files start (its
// provider session, a sync's listing); `wait` runs on the calling task's strand.
template <class T>
Task<std::optional<T>> unless_cancelled(JobCancel& cancel, Task<std::optional<T>> wait) {
  auto strand = co_await asio::this_coro::executor;
  auto signal = std::make_shared<asio::cancellation_signal>();
  cancel.on_request(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
  struct Detach {
    JobCancel& cancel;
    ~Detach() { cancel.detach(); }
  } detach{cancel};
  if (cancel.requested()) co_return std::nullopt;
  auto [error, value] = co_await asio::co_spawn(
      strand, std::move(wait),
      asio::bind_cancellation_slot(signal->slot(), asio::as_tuple(asio::use_awaitable)));
  if (error) co_return std::nullopt;  // abandoned mid-await
  co_return std::move(value);
}

// The jobs running now, each from its command's arrival until its answer. A plain mutex
// guards the list: it is held only to add, remove or walk it, never across a wait.
class RunningJobs {
 public:
  // One job's place in the list; leaving scope takes it out.
  class Entry {
   public:
    Entry() = default;
    Entry(RunningJobs* jobs, std::list<std::shared_ptr<JobCancel>>::iterator it)
        : jobs_(jobs), it_(it) {}
    Entry(Entry&& other) noexcept { *this = std::move(other); }
    Entry& operator=(Entry&& other) noexcept;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() { leave(); }

    const std::shared_ptr<JobCancel>& cancel() const { return *it_; }

   private:
    void leave();
    RunningJobs* jobs_ = nullptr;
    std::list<std::shared_ptr<JobCancel>>::iterator it_;
  };

  // A new job with a clear flag.
  Entry add();

  // Cancels every job in the list, from any thread, without waiting; `settled` runs once no
  // last step of those jobs is under way (see JobCancel::request).
  void cancel_all(std::function<void()> settled);

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<JobCancel>> jobs_;
};

}  // namespace quarlane::engine
