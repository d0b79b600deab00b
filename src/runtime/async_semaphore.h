// A counting semaphore for tasks: permits are handed out first come, first served (a new
// acquirer queues behind every waiter, even when a permit is free), a waiting task does not
// block its thread, and a wait can be cancelled through the awaiting task's cancellation
// slot, which removes it from the queue with operation_aborted.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <list>
#include <mutex>

#include "runtime/asio.h"

namespace quarlane::runtime {

class AsyncSemaphore {
 public:
  using Handler = asio::any_completion_handler<void(boost::system::error_code)>;

  // Returns its permit when destroyed.
  class Permit {
   public:
    Permit() = default;
    explicit Permit(AsyncSemaphore* owner) : owner_(owner) {}
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Permit() { release(); }
    void release() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->release();
    }

   private:
    AsyncSemaphore* owner_ = nullptr;
  };

  explicit AsyncSemaphore(std::size_t permits) : permits_(permits) {}
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // Completes with no error once a permit is this caller's; the caller must release it.
  template <class Token>
  auto async_acquire(Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) { start_acquire(Handler(std::move(handler))); }, token);
  }

  // Waits for a permit; throws operation_aborted when the task is cancelled meanwhile.
  Task<Permit> acquire();

  bool try_acquire();
  void release();
  std::size_t available() const;
  std::size_t waiting() const;

 private:
  struct Waiter {
    std::uint64_t id;
    Handler handler;
  };
  void start_acquire(Handler handler);
  void cancel_waiter(std::uint64_t id);
  static void complete(Handler handler, boost::system::error_code ec);

  mutable std::mutex mutex_;
  std::size_t permits_;
  std::list<Waiter> waiters_;
  std::uint64_t next_id_ = 0;
};

}  // namespace quarlane::runtime
