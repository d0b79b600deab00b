#include "runtime/runtime.h"

#include <algorithm>
#include <exception>
#include <iostream>

namespace quarlane::runtime {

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
      std::cerr << "bug: a task ended with an exception: " << e.what() << "\n";
    } catch (...) {
      std::cerr << "bug: a task ended with an unknown exception\n";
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
}

asio::thread_pool& blocking_pool() {
  // Never destroyed: blocking work may still be queued while the process exits.
  static auto* pool =
      new asio::thread_pool(std::max(8u, 2 * std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace quarlane::runtime
