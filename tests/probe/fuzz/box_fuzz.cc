// libFuzzer target over the box walk and the movie box parse: the input is taken both as
// a whole file (walked through an in-memory source) and as a movie box payload, a sample
// description payload and a time header. Built by scripts/fuzz-probe.sh only.
#include <cstring>

#include "probe/boxes.h"

using quarlane::probe::Bytes;
using quarlane::probe::ByteSource;
using quarlane::probe::ProbeResult;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes bytes(data, size);
  const ByteSource source{size, [bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
                            if (offset > bytes.size() || bytes.size() - offset < out.size())
                              return false;
                            if (!out.empty())
                              std::memcpy(out.data(), bytes.data() + offset, out.size());
                            return true;
                          }};
  ProbeResult walked;
  quarlane::probe::MemoryBudget budget(quarlane::probe::kMaxMoovBytes);
  quarlane::probe::walk_top_level(source, walked, budget);
  ProbeResult parsed;
  quarlane::probe::parse_moov(bytes, parsed);
  (void)quarlane::probe::parse_sample_entry(bytes);
  (void)quarlane::probe::read_time_header(bytes);
  return 0;
}
