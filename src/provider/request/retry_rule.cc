/*
 * Supplies what RetryRule's fields point to: the wait drawn from Retry-After or the failure count,
 * the wording of a failing status, and the tests of which statuses are asked again.
 */
#include "provider/request/retry_rule.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/utf8.h"

namespace quarlane::provider {

std::chrono::milliseconds retry_after_wait(const http::Response* answer, int failure) {
  const auto given = answer != nullptr ? http::retry_after_secs(*answer) : std::nullopt;
  // Without a Retry-After, failure 0 waits 1 second and failure 4 waits 5; a Retry-After of 120 is
  // cut to 30. The count is widened before the + 1.
  const std::uint64_t wait = given.value_or(static_cast<std::uint64_t>(failure) + 1);
  return std::chrono::seconds(std::min<std::uint64_t>(wait, 30));
}

std::string status_line(int status) { return "HTTP " + http::status_with_reason(status); }

std::string status_with_body(int status, std::string_view body) {
  return status_line(status) + ": " + utf8_lossy(body);
}

std::string status_with_short_body(int status, std::string_view body) {
  return status_line(status) + ": " + http::truncate_body(utf8_lossy(body));
}

bool is_busy_status(int status) { return status == 429 || is_server_error(status); }

bool is_server_error(int status) { return status >= 500 && status <= 599; }

bool no_status(int) { return false; }

}  // namespace quarlane::provider
