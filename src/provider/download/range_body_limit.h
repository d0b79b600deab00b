// The most of a range's body a request accepts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace quarlane::provider {

inline constexpr std::uint64_t kRangeBodyMargin = std::uint64_t{1024} * 1024;

// The range's own length plus a generous margin (the range's length again, at least 1 MiB).
// A longer body ends the request with an error instead of being read without bound; a
// slightly longer one is read to its end, so that the range's error can give its length.
constexpr std::size_t range_body_limit(std::uint64_t start, std::uint64_t end) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::size_t>::max();
  const std::uint64_t length = end >= start ? end - start + 1 : 0;
  const std::uint64_t margin = std::max(length, kRangeBodyMargin);
  if (length > kMax - margin) return static_cast<std::size_t>(kMax);
  return static_cast<std::size_t>(length + margin);
}

}  // namespace quarlane::provider
