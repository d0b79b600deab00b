// Random access to the bytes of the file being probed: the box walk and the image decoders
// read what they need through a ByteSource, so no file is copied into memory whole and its
// size alone never decides a verdict. SequentialReader buffers front-to-back reading for
// decoders that pull a few bytes at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace quarlane::probe {

// Reads exactly out.size() bytes at offset, false on any failure (the end of the file
// before that count included).
struct ByteSource {
  std::uint64_t length = 0;
  std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)> read_at;
};

// A source over bytes in memory that outlive it (tests and fuzzers).
ByteSource memory_source(std::span<const std::uint8_t> bytes);

// Reads a source front to back from `start` through a 64 KiB buffer.
class SequentialReader {
 public:
  explicit SequentialReader(const ByteSource& source, std::uint64_t start = 0)
      : source_(source), next_(start) {}
  SequentialReader(const SequentialReader&) = delete;
  SequentialReader& operator=(const SequentialReader&) = delete;

  // Copies up to out.size() bytes and returns the count: fewer only at the end of the
  // source or after a failed read.
  std::size_t read(std::span<std::uint8_t> out);
  // The offset of the next byte that read() gives.
  std::uint64_t position() const { return next_ - (filled_ - used_); }

 private:
  bool refill();
  const ByteSource& source_;
  std::uint64_t next_;  // offset of the byte after the buffered ones
  std::array<std::uint8_t, 65536> buffer_{};
  std::size_t filled_ = 0;
  std::size_t used_ = 0;
};

}  // namespace quarlane::probe
