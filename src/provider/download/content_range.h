// The Content-Range of a ranged answer and how it is judged against the range asked for.
// Only the single-range form "bytes FIRST-LAST/TOTAL" (TOTAL "*" when unknown) is read,
// strictly: decimal digits only, FIRST <= LAST, LAST < TOTAL. The three providers judge
// every 206 answer the same way: a single range must name its bytes, so a 206 without the
// header is a wrong answer. A 200 (the Range ignored) stands only for a whole file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"

namespace quarlane::provider {

struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;  // absent for "*"
  bool operator==(const ContentRange&) const = default;
};

// The header's value without the blanks around it; nothing when it is not of that form.
std::optional<ContentRange> parse_content_range(std::string_view value);

// What is wrong with a 206 answer to the bytes first..last of a file of `file_size` bytes
// (absent: not compared). Other bytes than those asked for, or a header that is missing or
// cannot be read, may pass on a retry; another total means the file changed and fails at
// once.
struct RangeFault {
  std::string text;
  bool retry = false;
};
std::optional<RangeFault> content_range_fault(const http::Response& response, std::uint64_t first,
                                              std::uint64_t last,
                                              std::optional<std::uint64_t> file_size);

inline constexpr std::string_view kRangeIgnored =
    "range request returned the full file (Range ignored)";

// Whether a 200 answer, the whole file, is the bytes first..last: only when they are the
// whole file of a known size. Any other 200 is refused (kRangeIgnored) without a retry.
constexpr bool whole_file_is_range(std::uint64_t first, std::uint64_t last,
                                   std::optional<std::uint64_t> file_size) {
  return first == 0 && file_size && *file_size > 0 && last == *file_size - 1;
}

}  // namespace quarlane::provider
