// The memory one probe of a file may hold at once. Every buffer whose size the file decides
// (a decoder's rows, strips, tiles and pixels, a library's working memory where it can be
// told, the movie box payload) is asked of the budget before it is allocated; a request that
// would take the bytes held past the limit is refused, and nothing is allocated for it. One
// budget serves one probe on one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace quarlane::probe {

class MemoryBudget {
 public:
  // Bytes taken from the budget, given back when the grant ends.
  class Grant {
   public:
    Grant(Grant&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
    Grant& operator=(Grant&& other) noexcept {
      if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = other.bytes_;
      }
      return *this;
    }
    Grant(const Grant&) = delete;
    Grant& operator=(const Grant&) = delete;
    ~Grant() { release(); }

   private:
    friend class MemoryBudget;
    Grant(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    void release() {
      if (budget_ != nullptr) budget_->held_ -= bytes_;
      budget_ = nullptr;
    }
    MemoryBudget* budget_;
    std::uint64_t bytes_;
  };

  explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // The bytes, or none when they do not fit beside what is held.
  std::optional<Grant> take(std::uint64_t bytes) {
    if (bytes > available()) return std::nullopt;
    held_ += bytes;
    if (held_ > peak_) peak_ = held_;
    return Grant(this, bytes);
  }

  std::uint64_t limit() const { return limit_; }
  std::uint64_t available() const { return limit_ - held_; }
  // The most bytes held at once so far.
  std::uint64_t peak() const { return peak_; }

 private:
  std::uint64_t limit_;
  std::uint64_t held_ = 0;
  std::uint64_t peak_ = 0;
};

}  // namespace quarlane::probe
