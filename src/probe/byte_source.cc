/*
 * Adapts bytes in memory to ByteSource's read_at contract, and implements SequentialReader, which
 * refills its buffer from read_at at next_ and hands bytes out until used_ reaches filled_.
 */
#include "probe/byte_source.h"

#include <algorithm>
#include <cstring>

namespace quarlane::probe {

ByteSource memory_source(std::span<const std::uint8_t> bytes) {
  return ByteSource{bytes.size(), [bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
                      // Testing the offset first keeps bytes.size() - offset from wrapping. With
                      // 10 bytes, offset 8 and 3 bytes wanted, 2 < 3 refuses the read.
                      if (offset > bytes.size() || bytes.size() - offset < out.size()) {
                        return false;
                      }
                      // The copy is skipped when nothing is wanted, where data() may be null.
                      if (!out.empty()) std::memcpy(out.data(), bytes.data() + offset, out.size());
                      return true;
                    }};
}

bool SequentialReader::refill() {
  if (next_ >= source_.length) return false;
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), source_.length - next_));
  if (!source_.read_at(next_, std::span(buffer_).first(count))) return false;
  next_ += count;
  filled_ = count;
  used_ = 0;
  return true;
}

std::size_t SequentialReader::read(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // An exhausted buffer is refilled first; a finished or failed refill ends the copy short.
    if (used_ == filled_ && !refill()) break;
    const std::size_t n = std::min(out.size() - done, filled_ - used_);
    std::memcpy(out.data() + done, buffer_.data() + used_, n);
    used_ += n;
    done += n;
  }
  return done;
}

}  // namespace quarlane::probe
