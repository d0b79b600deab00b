// Where the bytes of one range go as they arrive. The HTTP transfer thread copies each
// piece into one of a few fixed blocks; full blocks are written into the partial file at
// their offsets on `writes` (the caller makes it run one write of a file at a time, as
// writes into one file only queue for its lock in the kernel), so the transfer thread
// only receives. The block that ends the range is written once the request has ended, or
// handed to the caller to write with its next step (take_rest). When every
// block is taken the transfer is paused, and a finished write resumes it: memory stays at
// kBlocks × kBlockSize per range whatever the chunk size. A range writes one block at a
// time, in the order received (a retried range's bytes land after the earlier attempt's),
// and only inside its own bytes: an over-long answer never overwrites a neighbour.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/file.h"
#include "provider/download/range_sink.h"
#include "runtime/asio.h"
#include "runtime/runtime.h"

namespace quarlane::engine {

namespace fs = platform::fs;

class RangeWriter : public std::enable_shared_from_this<RangeWriter> {
 public:
  // Pieces come in at most 16 KiB (libcurl's largest write), so they always fit the free
  // blocks. Small blocks keep memory flat across chunk sizes: a file has up to 12 ranges
  // in flight with small chunks, and only a few with chunks as large as the file.
  static constexpr std::size_t kBlockSize = std::size_t{256} * 1024;
  static constexpr std::size_t kBlocks = 4;
  static constexpr std::size_t kResumeBlocks = 2;

  // Writes into `file` (kept open while any write may run) the bytes first..last; the
  // writes run on `writes`, one at a time for this range.
  static std::shared_ptr<RangeWriter> create(std::shared_ptr<const fs::File> file,
                                             std::uint64_t first, std::uint64_t last,
                                             asio::any_io_executor writes);

  // The sink of the range's requests; called on the HTTP transfer thread only.
  provider::RangeSink sink();

  // Once the request has ended: hands on the bytes still buffered when `flush` is set
  // (drops them otherwise), then posts done(the first write error) to `executor` when no
  // write of this range is running any more. Called once.
  void finish(bool flush, asio::any_io_executor executor,
              std::function<void(std::error_code)> done);

  // What is left to write of a range whose request has ended, for its caller to write
  // together with the file work that follows (a file's last range then needs no trip to
  // the pool of its own).
  struct Rest {
    std::shared_ptr<const fs::File> file;
    std::uint64_t offset = 0;
    std::shared_ptr<const char[]> bytes;
    std::size_t size = 0;
    std::error_code write() const;
  };
  // In place of finish(true), once the request has ended successfully: hands over the bytes
  // still buffered when no write of this range is running or waiting and none has failed;
  // empty otherwise, and finish() is then still to be called.
  std::optional<Rest> take_rest();

  // The bytes of its range that the latest attempt brought (a retried attempt starts again
  // at 0; bytes past the range are not counted): what the range holds in the file once its
  // writes have ended without an error, or once the rest handed over is written.
  std::uint64_t bytes_in_range();

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::uint64_t offset = 0;  // in the file
    std::size_t size = 0;
  };

  RangeWriter(std::shared_ptr<const fs::File> file, std::uint64_t first, std::uint64_t last,
              asio::any_io_executor writes)
      : file_(std::move(file)),
        first_(first),
        length_(last - first + 1),
        block_size_(static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, length_))),
        writes_(std::move(writes)) {}

  http::SinkAnswer take(std::uint64_t at, std::string_view bytes, const http::ResumeFn& resume);
  std::unique_ptr<char[]> spare_block();
  void write_next();
  void written(Block block, std::error_code ec);
  void post_done_if_idle();

  std::shared_ptr<const fs::File> file_;
  std::uint64_t first_;
  std::uint64_t length_;
  std::size_t block_size_;  // smaller for a range shorter than a block
  asio::any_io_executor writes_;

  std::mutex mutex_;  // guards everything below; the transfer thread and the pool share it
  std::optional<Block> filling_;
  std::deque<Block> full_;  // waiting for the write running now
  std::vector<std::unique_ptr<char[]>> spare_;
  std::size_t allocated_ = 0;
  std::uint64_t taken_ = 0;  // see bytes_in_range
  bool writing_ = false;
  http::ResumeFn paused_;  // set while the transfer waits for a block
  std::error_code error_;
  std::function<void(std::error_code)> done_;
  std::optional<asio::any_io_executor> done_executor_;
  std::shared_ptr<runtime::OutsideCalls> done_calls_;
};

}  // namespace quarlane::engine
