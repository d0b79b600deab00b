/*
 * Reads a Content-Range value strictly into first, last and an optional total, and judges a 206
 * answer against the bytes asked for and the listed size. content_range_fault parses the header
 * with parse_content_range. A total that differs from the listed size is reported before any range
 * mismatch, and it is the only fault given no retry.
 */
#include "provider/download/content_range.h"

#include <charconv>

#include "base/utf8.h"

namespace quarlane::provider {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Any non-digit is refused up front, so no sign or blank passes. from_chars then refuses a value
// past 2^64-1, such as 18446744073709551616.
std::optional<std::uint64_t> decimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Only `a` is folded to lower case, so `b` must already be lower case: "BYTES " matches "bytes ",
// but the arguments the other way round would not.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view value) {
  while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  // The unit is a case-insensitive token followed by exactly one space.
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size() || !equal_ignoring_case(value.substr(0, kUnit.size()), kUnit)) {
    return std::nullopt;
  }
  value.remove_prefix(kUnit.size());
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const auto first = decimal(value.substr(0, dash));
  const auto last = decimal(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *first > *last) return std::nullopt;
  ContentRange range{*first, *last, std::nullopt};
  const std::string_view total = value.substr(slash + 1);
  if (total != "*") {
    range.total = decimal(total);
    // LAST must fall inside TOTAL, so "0-99/99" is refused.
    if (!range.total || *last >= *range.total) return std::nullopt;
  }
  return range;
}

std::optional<RangeFault> content_range_fault(const http::Response& response, std::uint64_t first,
                                              std::uint64_t last,
                                              std::optional<std::uint64_t> file_size) {
  const auto header = response.header("Content-Range");
  if (!header) {
    return RangeFault{"wrong range read: no Content-Range for bytes " + std::to_string(first) +
                          "-" + std::to_string(last),
                      true};
  }
  const auto range = parse_content_range(*header);
  // An unreadable header or an unknown total skips this check and falls to the range comparison
  // below, whose fault is retried.
  if (range && range->total && file_size && *range->total != *file_size) {
    return RangeFault{"the remote file's size changed: expected " + std::to_string(*file_size) +
                          " bytes, the server has " + std::to_string(*range->total),
                      false};
  }
  if (range && range->first == first && range->last == last) return std::nullopt;
  return RangeFault{"wrong range read: Content-Range \"" +
                        http::truncate_body(utf8_lossy(*header)) + "\" for bytes " +
                        std::to_string(first) + "-" + std::to_string(last),
                    true};
}

}  // namespace quarlane::provider
