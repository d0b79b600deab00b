#include "engine/range_writer.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cstring>
#include <utility>

namespace quarlane::engine {

std::shared_ptr<RangeWriter> RangeWriter::create(std::shared_ptr<const fs::File> file,
                                                 std::uint64_t first, std::uint64_t last,
                                                 asio::any_io_executor writes) {
  return std::shared_ptr<RangeWriter>(
      new RangeWriter(std::move(file), first, last, std::move(writes)));
}

provider::RangeSink RangeWriter::sink() {
  return [self = shared_from_this()](std::uint64_t at, std::string_view bytes,
                                     const http::ResumeFn& resume) {
    return self->take(at, bytes, resume);
  };
}

http::SinkAnswer RangeWriter::take(std::uint64_t at, std::string_view bytes,
                                   const http::ResumeFn& resume) {
  std::lock_guard lock(mutex_);
  if (error_) return http::SinkAnswer::Stop;
  if (at >= length_) return http::SinkAnswer::Taken;
  bytes = bytes.substr(
      0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), length_ - at)));
  if (bytes.empty()) {
    taken_ = at;
    return http::SinkAnswer::Taken;
  }

  // A piece that does not continue the block being filled (a new attempt starts again at
  // 0) begins a block of its own.
  if (filling_ && filling_->offset + filling_->size != first_ + at) {
    full_.push_back(std::move(*filling_));
    filling_.reset();
  }
  const std::size_t room = (filling_ ? block_size_ - filling_->size : 0) +
                           (spare_.size() + (kBlocks - allocated_)) * block_size_;
  if (bytes.size() > room) {
    if (!writing_ && full_.empty()) {
      // Nothing will free a block: the piece is larger than every block together.
      error_ = std::make_error_code(std::errc::value_too_large);
      return http::SinkAnswer::Stop;
    }
    paused_ = resume;
    return http::SinkAnswer::Later;
  }

  std::uint64_t offset = first_ + at;
  while (!bytes.empty()) {
    if (!filling_) filling_ = Block{spare_block(), offset, 0};
    const std::size_t n = std::min(bytes.size(), block_size_ - filling_->size);
    std::memcpy(filling_->bytes.get() + filling_->size, bytes.data(), n);
    filling_->size += n;
    offset += n;
    bytes.remove_prefix(n);
    // A full block is written at once, except the one that ends the range: it waits for
    // the end of the request, so that its caller may write it with what follows.
    if (filling_->size == block_size_ && filling_->offset + filling_->size != first_ + length_) {
      full_.push_back(std::move(*filling_));
      filling_.reset();
    }
  }
  if (!writing_ && !full_.empty()) write_next();
  taken_ = offset - first_;
  return http::SinkAnswer::Taken;
  // The analyzer loses a block moved into the optional `filling_`; it owns it.
  // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
}

std::unique_ptr<char[]> RangeWriter::spare_block() {
  if (!spare_.empty()) {
    auto block = std::move(spare_.back());
    spare_.pop_back();
    return block;
  }
  ++allocated_;
  return std::make_unique_for_overwrite<char[]>(block_size_);
}

// With the lock held.
void RangeWriter::write_next() {
  writing_ = true;
  Block block = std::move(full_.front());
  full_.pop_front();
  asio::post(writes_, [self = shared_from_this(), block = std::move(block)]() mutable {
    const auto ec = fs::write_all_at(*self->file_, block.offset,
                                     std::string_view(block.bytes.get(), block.size));
    self->written(std::move(block), ec);
  });
}

void RangeWriter::written(Block block, std::error_code ec) {
  http::ResumeFn resume;
  {
    std::lock_guard lock(mutex_);
    writing_ = false;
    spare_.push_back(std::move(block.bytes));
    if (ec && !error_) error_ = ec;
    if (error_) {
      // The range has failed: what is still buffered is never written.
      for (auto& b : full_) spare_.push_back(std::move(b.bytes));
      full_.clear();
    }
    if (!full_.empty()) write_next();
    // Resumed once it can take more than a piece or two, so that it is not paused again
    // at once (pausing makes libcurl copy what it holds); a failed write resumes it as
    // well, so that its sink stops it.
    if (error_ || spare_.size() + (kBlocks - allocated_) >= kResumeBlocks)
      resume = std::exchange(paused_, nullptr);
    post_done_if_idle();
  }
  if (resume) resume();
}

void RangeWriter::finish(bool flush, asio::any_io_executor executor,
                         std::function<void(std::error_code)> done) {
  std::lock_guard lock(mutex_);
  if (filling_ && flush && !error_) full_.push_back(std::move(*filling_));
  filling_.reset();
  if (!flush) full_.clear();
  done_ = std::move(done);
  // Counted until `done` is posted, so the task's runtime outlives the post.
  done_calls_ = runtime::outside_calls(asio::query(executor, asio::execution::context));
  done_calls_->begin();
  done_executor_ = std::move(executor);
  if (!writing_ && !full_.empty()) write_next();
  post_done_if_idle();
}

std::optional<RangeWriter::Rest> RangeWriter::take_rest() {
  std::lock_guard lock(mutex_);
  if (error_ || writing_ || !full_.empty()) return std::nullopt;
  Rest rest{file_, 0, nullptr, 0};
  if (filling_) {
    rest.offset = filling_->offset;
    rest.bytes = std::move(filling_->bytes);
    rest.size = filling_->size;
    filling_.reset();
  }
  return rest;
}

std::uint64_t RangeWriter::bytes_in_range() {
  std::lock_guard lock(mutex_);
  return taken_;
}

std::error_code RangeWriter::Rest::write() const {
  if (size == 0) return {};
  return fs::write_all_at(*file, offset, std::string_view(bytes.get(), size));
}

// With the lock held. The executor goes with the post: once counted out, the writer
// holds nothing of the task's runtime, as a write may drop the last reference to it after
// that runtime is gone.
void RangeWriter::post_done_if_idle() {
  if (!done_ || writing_ || !full_.empty()) return;
  {
    auto executor = std::move(*done_executor_);
    done_executor_.reset();
    asio::post(executor, [done = std::exchange(done_, nullptr), ec = error_] { done(ec); });
  }
  std::exchange(done_calls_, nullptr)->end();
}

}  // namespace quarlane::engine
