#include "runtime/runtime.h"

#include <algorithm>
#include <exception>
#include <string>

#include "base/log.h"

namespace quarlane::runtime {
namespace {

// Gives each execution context its count of outside calls.
class OutsideCallsService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit OutsideCallsService(asio::execution_context& context)
      : asio::execution_context::service(context) {}

  const std::shared_ptr<OutsideCalls> calls = std::make_shared<OutsideCalls>();

 private:
  void shutdown() override {}
};

// Asio's id constructor is empty and cannot throw.
// NOLINTNEXTLINE(cert-err58-cpp)
asio::execution_context::id OutsideCallsService::id;

// Where a runtime starts tasks apart from their callers: its io_context, found again from
// the executor of any of its tasks.
class SpawnPlaceService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit SpawnPlaceService(asio::execution_context& context)
      : asio::execution_context::service(context) {}

  // Set once, by the runtime's constructor, before any task runs.
  std::optional<asio::io_context::executor_type> executor;

 private:
  void shutdown() override {}
};

// NOLINTNEXTLINE(cert-err58-cpp): as above
asio::execution_context::id SpawnPlaceService::id;

// An exception escaping a detached task is a bug: it is reported and the process goes on.
void report_escaped(std::exception_ptr error) {
  if (error) (void)escaped_bug(error);
}

}  // namespace

std::string escaped_bug(std::exception_ptr error) {
  std::string what = "unknown exception";
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
  }
  log_line("bug: work ended with an exception: " + what);
  return "internal error: " + what;
}

Runtime::Runtime(unsigned threads) : work_(asio::make_work_guard(io_)) {
  asio::use_service<SpawnPlaceService>(io_).executor = io_.get_executor();
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() { return io_.get_executor(); }

void Runtime::spawn(Task<void> task) {
  asio::co_spawn(asio::make_strand(io_), std::move(task), report_escaped);
}

void Runtime::shutdown() {
  work_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
  // A pool or transfer thread posts the answer of a finished call to its task and lets go
  // of the task's executor afterwards; the io_context must outlive that.
  outside_calls(io_)->close_and_wait();
}

asio::thread_pool& blocking_pool() {
  // Never destroyed: blocking work may still be queued while the process exits.
  static auto* pool = new asio::thread_pool(std::max(8u, 2 * std::thread::hardware_concurrency()));
  return *pool;
}

void OutsideCalls::begin() {
  std::lock_guard lock(mutex_);
  ++active_;
}

bool OutsideCalls::try_begin() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  ++active_;
  return true;
}

void OutsideCalls::end() {
  std::lock_guard lock(mutex_);
  if (--active_ == 0) none_.notify_all();
}

void OutsideCalls::close_and_wait() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  none_.wait(lock, [this] { return active_ == 0; });
}

std::shared_ptr<OutsideCalls> outside_calls(asio::execution_context& context) {
  return asio::use_service<OutsideCallsService>(context).calls;
}

void spawn_apart(const asio::any_io_executor& near, Task<void> task) {
  // A strand made from `near` itself would run the task in turn with the caller's strand.
  auto& context = asio::query(near, asio::execution::context);
  if (const auto& place = asio::use_service<SpawnPlaceService>(context).executor) {
    asio::co_spawn(asio::make_strand(*place), std::move(task), report_escaped);
  } else {
    asio::co_spawn(asio::make_strand(near), std::move(task), report_escaped);
  }
}

}  // namespace quarlane::runtime
