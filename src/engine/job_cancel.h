// Cancellation of copy jobs. Every job (a start_copy or a sync_dir, from the moment the
// command arrives) has a JobCancel of its own, made by RunningJobs::add; cancel_transfers
// cancels the jobs registered in RunningJobs at that moment and no others, so a job that
// starts later starts clear and can never clear another's.
//
// A job's cancellation is one flag and one signal. The job's task runs bound to the signal
// (JobCancel::scope), so every file, range, listing and wait under it inherits it through
// Asio's own slot propagation; a request sets the flag, which work reads before it starts
// anything new, and emits the signal on the job's strand, which ends the waits under way.
// A file's last step (archive and final rename) and the cancel exclude each other: a cancel
// is settled only once no step under way is left, none starts after it, and nobody blocks
// a thread to wait for that.
#pragma once

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/asio.h"

namespace quarlane::engine {

class JobCancel : public std::enable_shared_from_this<JobCancel> {
 public:
  bool requested() const { return requested_.load(std::memory_order_relaxed); }

  // Sets the flag and emits the job's signal on its strand; from any thread, at once.
  // `settled` runs once no last step of the job is under way: here, or on the thread that
  // ends the last such step.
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

  // Runs `task` as the job's task: on a strand of its own, bound to the job's signal. A
  // cancel makes its waits end with operation_aborted; a co_await does not throw for it,
  // so the task winds down and answers as usual.
  template <class T>
  Task<T> scope(Task<T> task) {
    auto strand = asio::make_strand(asio::prefer(co_await asio::this_coro::executor,
                                                 asio::execution::relationship.continuation));
    co_return co_await asio::co_spawn(
        strand, bound(std::move(task)),
        asio::bind_cancellation_slot(signal_.slot(), asio::use_awaitable));
  }

 private:
  // The job's task, once it runs bound to the signal on its strand: only from then on may
  // the signal be emitted there (a cancel that came earlier is emitted here, at once).
  template <class T>
  Task<T> bound(Task<T> task) {
    co_await asio::this_coro::throw_if_cancelled(false);
    const auto strand = co_await asio::this_coro::executor;
    bool early = false;
    {
      std::lock_guard lock(mutex_);
      strand_ = strand;
      early = requested();
    }
    running_ = true;
    if (early) emit();
    struct Unbind {
      JobCancel& cancel;
      ~Unbind() {
        cancel.running_ = false;
        std::lock_guard lock(cancel.mutex_);
        cancel.strand_ = asio::any_io_executor();
      }
    } unbind{*this};
    co_return co_await std::move(task);
  }
  bool enter_step();
  void leave_step();
  // On the strand: only while the task runs bound to the signal.
  void emit() {
    if (running_) signal_.emit(asio::cancellation_type::terminal);
  }

  std::atomic<bool> requested_{false};
  std::mutex order_;  // held by a last step
  std::mutex mutex_;  // guards the three below
  std::size_t stepping_ = 0;
  std::vector<std::function<void()>> settled_;
  asio::any_io_executor strand_;
  asio::cancellation_signal signal_;  // used on strand_ only
  bool running_ = false;              // used on strand_ only
};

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

  // A new job with a clear flag: the one place where a job's cancellation is made.
  Entry add();

  // Cancels every job in the list, from any thread, without waiting; `settled` runs once no
  // last step of those jobs is under way (see JobCancel::request).
  void cancel_all(std::function<void()> settled);

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<JobCancel>> jobs_;
};

}  // namespace quarlane::engine
