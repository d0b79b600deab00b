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

asio::execution_context::id OutsideCallsService::id;

}  // namespace

Runtime::Runtime(unsigned threads) : work_(asio::make_work_guard(io_)) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() { return io_.get_executor(); }

void Runtime::spawn(Task<void> task) {
  asio::co_spawn(asio::make_strand(io_), std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      log_line(std::string("bug: a task ended with an exception: ") + e.what());
    } catch (...) {
      log_line("bug: a task ended with an unknown exception");
    }
  });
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
  static auto* pool =
      new asio::thread_pool(std::max(8u, 2 * std::thread::hardware_concurrency()));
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

}  // namespace quarlane::runtime
