#include "provider/download/ranged_download.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "provider/download/cancelled.h"
#include "provider/download/content_range.h"
#include "provider/download/range_body_limit.h"
#include "provider/download/range_context.h"
#include "provider/download/range_sink.h"
#include "provider/model/errors.h"

namespace quarlane::provider {
namespace {

// One attempt's outcome short of success: `retry` when another attempt may bring the bytes.
template <class E>
struct Failure {
  E error;
  bool retry = false;
};

// "short range read: X of Y bytes", or "long range read: …" for a body past the range.
std::string wrong_length_text(std::uint64_t received, std::uint64_t expected) {
  return (received < expected ? "short" : "long") + std::string(" range read: ") +
         std::to_string(received) + " of " + std::to_string(expected) + " bytes";
}

// A 2xx body of another length than the range's. Without a retry, a shorter one is a body
// that broke off before its end, and a longer one a wrong answer.
template <class E>
Failure<E> wrong_length(const RetryRule& rule, std::uint64_t received, std::uint64_t expected) {
  if (rule.retries_wrong_length) return {E::api(wrong_length_text(received, expected)), true};
  if (received < expected) return {E::network(wrong_length_text(received, expected)), false};
  return {E::api(wrong_length_text(received, expected)), false};
}

}  // namespace

template <RangeError E>
Task<Result<std::uint64_t, E>> fetch_range(RangeRequest<E> request, RetryRule rule,
                                           std::uint64_t start, std::uint64_t end, RangeSink sink,
                                           RangeContext context) {
  const http::Header range{"Range", "bytes=" + std::to_string(start) + "-" + std::to_string(end)};
  const std::uint64_t expected = end >= start ? end - start + 1 : 0;
  // A 200 ignored the Range: its body is the whole file, which only the whole file's range is.
  const bool whole = whole_file_is_range(start, end, context.file_size);
  std::optional<std::string> renewed;  // the token of the one resend after a 401

  for (int failures = 0;;) {
    const bool may_retry = failures + 1 < rule.attempts;
    const bool reads_retried = rule.judges_last_answer && !may_retry;
    const std::string token = renewed ? *renewed : request.token.value_or("");
    auto built = co_await request.build(token, range);
    if (!built) co_return std::move(built).error();
    http::Request attempt = std::move(*built);
    attempt.max_body_bytes = range_body_limit(start, end);
    auto received = std::make_shared<std::uint64_t>(0);
    attempt.pausing_sink = attempt_sink(sink, expected, received);
    attempt.start_gate = context.start_gate;
    attempt.body_use = [retry_status = rule.retry_status, reads_retried, whole](int status) {
      if (retry_status(status) && !reads_retried) return http::BodyUse::Skip;
      if (status == 200 && !whole) return http::BodyUse::Skip;
      return status >= 200 && status <= 299 ? http::BodyUse::Sink : http::BodyUse::Keep;
    };

    auto sent = co_await request.http->send(std::move(attempt));
    const http::Response* answer = sent ? &*sent : nullptr;
    std::optional<Failure<E>> failure;
    if (!sent) {
      const http::HttpError& error = sent.error();
      if (const auto status = failing_status_of(error)) {
        co_return E::api("HTTP " + http::status_with_reason(*status) + ": ");
      }
      if (error.kind == http::ErrorKind::Cancelled) co_return E::cancelled();
      if (rule.retries_wrong_length && error.kind == http::ErrorKind::BodyTooLarge &&
          error.status >= 200 && error.status <= 299) {
        // Far longer than the range: the wrong length, cut off before it is all read.
        failure = wrong_length<E>(rule, *received, expected);
      } else if (rule.retries_unreachable && (error.kind == http::ErrorKind::Timeout ||
                                              error.kind == http::ErrorKind::Connect)) {
        failure = Failure<E>{E::network(error.message), true};
      } else {
        co_return E::network(error.message);
      }
    } else if (const int status = sent->status; rule.retry_status(status)) {
      if (request.on_retry_status) co_await request.on_retry_status(status);
      failure = Failure<E>{E::api(rule.status_text(status, sent->body)), true};
    } else if (status == 401 && request.token && !renewed && context.renew_token) {
      auto fresh = co_await context.renew_token(token);
      if (!fresh && cancelled(co_await asio::this_coro::cancellation_state)) {
        co_return E::cancelled();
      }
      if (!fresh) co_return E::api(std::move(fresh).error());
      renewed = std::move(*fresh);
      continue;
    } else if (!sent->is_success()) {
      co_return E::api(rule.status_text(status, sent->body));
    } else if (status == 200 && !whole) {
      co_return E::api(std::string(kRangeIgnored));
    } else if (auto fault = status == 206
                                ? content_range_fault(*sent, start, end, context.file_size)
                                : std::nullopt) {
      failure = Failure<E>{E::api(std::move(fault->text)), fault->retry};
    } else if (*received != expected) {
      failure = wrong_length<E>(rule, *received, expected);
    }

    if (!failure) co_return *received;
    if (!failure->retry) co_return std::move(failure->error);
    if (!may_retry) {
      if (rule.judges_last_answer) co_return std::move(failure->error);
      co_await request.sleeper(rule.wait(answer, failures));
      co_return std::move(failure->error);
    }
    co_await request.sleeper(rule.wait(answer, failures++));
  }
}

template Task<Result<std::uint64_t, DropboxError>> fetch_range(RangeRequest<DropboxError>,
                                                               RetryRule, std::uint64_t,
                                                               std::uint64_t, RangeSink,
                                                               RangeContext);
template Task<Result<std::uint64_t, OneDriveError>> fetch_range(RangeRequest<OneDriveError>,
                                                                RetryRule, std::uint64_t,
                                                                std::uint64_t, RangeSink,
                                                                RangeContext);
template Task<Result<std::uint64_t, FrameioError>> fetch_range(RangeRequest<FrameioError>,
                                                               RetryRule, std::uint64_t,
                                                               std::uint64_t, RangeSink,
                                                               RangeContext);

}  // namespace quarlane::provider
