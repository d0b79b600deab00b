// The box structure of MP4/QuickTime files: the top-level walk over a file's boxes and the
// parse of the movie box payload. Pure byte work with no file access of its own: the walk
// reads through a ByteSource, the parse borrows sub-ranges of one in-memory buffer. Every
// length is tested before every read; sizes are compared with the bytes that remain, so
// no declared size can wrap around or reach outside its parent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "probe/byte_source.h"
#include "probe/memory_budget.h"
#include "probe/probe.h"

namespace quarlane::probe {

using Bytes = std::span<const std::uint8_t>;

// One child box: its type and its payload (header excluded), borrowed from the parent.
struct Box {
  std::span<const std::uint8_t, 4> type;
  Bytes payload;
  bool is(const char (&name)[5]) const;
};

// A cursor over the child boxes of one payload. Once ended it stays ended.
class BoxIter {
 public:
  explicit BoxIter(Bytes bytes) : bytes_(bytes) {}
  std::optional<Box> next();

 private:
  Bytes bytes_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

struct TimeHeader {
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;
};

std::optional<TimeHeader> read_time_header(Bytes payload);
std::optional<VideoInfo> parse_sample_entry(Bytes stsd_payload);
// Fills duration_secs and video; adds no issue and leaves ok alone.
void parse_moov(Bytes moov_payload, ProbeResult& result);

// The largest movie box payload read into memory; a larger one is reported as unreadable.
inline constexpr std::uint64_t kMaxMoovBytes = 256ull << 20;

// Walks the top-level boxes (reading only their headers, the ftyp brand and the moov
// payload), records the structural issues and parses the last moov read whole. Movie box
// payloads are granted by the budget (kMaxMoovBytes in the probe) and one is held at a time:
// the one read before is let go before the next is read, and read again should the next
// fail.
void walk_top_level(const ByteSource& source, ProbeResult& result, MemoryBudget& budget);

}  // namespace quarlane::probe
