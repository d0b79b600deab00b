#include "provider/request/retry_rule.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/utf8.h"

namespace quarlane::provider {
namespace {

// A failure that the rule asks again.
bool retried_error(const RetryRule& rule, const http::HttpError& error) {
  if (error.kind == http::ErrorKind::Cancelled) return false;
  if (rule.retries_unreachable &&
      (error.kind == http::ErrorKind::Timeout || error.kind == http::ErrorKind::Connect)) {
    return true;
  }
  return rule.retries_wrong_length && error.kind == http::ErrorKind::BodyTooLarge &&
         error.status >= 200 && error.status <= 299;
}

}  // namespace

std::chrono::milliseconds retry_after_wait(const http::Response* answer, int failure) {
  const auto given = answer != nullptr ? http::retry_after_secs(*answer) : std::nullopt;
  const std::uint64_t wait = given.value_or(static_cast<std::uint64_t>(failure) + 1);
  return std::chrono::seconds(std::min<std::uint64_t>(wait, 30));
}

std::string status_with_body(int status, std::string_view body) {
  return "HTTP " + http::status_with_reason(status) + ": " + utf8_lossy(body);
}

bool is_busy_status(int status) { return status == 429 || (status >= 500 && status <= 599); }

bool no_status(int) { return false; }

Task<http::SendResult> send_under_rule(std::shared_ptr<http::HttpClient> http,
                                       runtime::Sleeper sleeper, RetryRule rule,
                                       http::Request request) {
  for (int failures = 0;; ++failures) {
    const bool may_retry = failures + 1 < rule.attempts;
    const bool reads_retried = rule.judges_last_answer && !may_retry;
    http::Request attempt;
    if (may_retry) {
      // Moved only for the last attempt, after which the loop returns.
      attempt = request;  // NOLINT(bugprone-use-after-move)
    } else {
      attempt = std::move(request);
    }
    if (!reads_retried) {
      // An answer that will be asked again (or, past the last attempt, stands unread) is
      // dropped unread: its body cannot fail the call.
      const bool sinks = attempt.body_sink || attempt.pausing_sink;
      attempt.body_use = [retry_status = rule.retry_status, inner = std::move(attempt.body_use),
                          sinks](int status) {
        if (retry_status(status)) return http::BodyUse::Skip;
        if (inner) return inner(status);
        return sinks ? http::BodyUse::Sink : http::BodyUse::Keep;
      };
    }
    auto sent = co_await http->send(std::move(attempt));
    const bool retried = sent ? rule.retry_status(sent->status) : retried_error(rule, sent.error());
    if (!retried) co_return sent;
    const http::Response* answer = sent ? &*sent : nullptr;
    if (!may_retry) {
      if (!rule.judges_last_answer) co_await sleeper(rule.wait(answer, failures));
      co_return sent;
    }
    co_await sleeper(rule.wait(answer, failures));
  }
}

}  // namespace quarlane::provider
