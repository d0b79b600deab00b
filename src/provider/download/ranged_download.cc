#include "provider/download/ranged_download.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "provider/download/content_range.h"
#include "provider/download/range_body_limit.h"
#include "provider/download/range_context.h"
#include "provider/download/range_sink.h"
#include "provider/model/errors.h"
#include "provider/request/send_under_rule.h"

namespace quarlane::provider {
namespace {

// "short range read: X of Y bytes", or "long range read: …" for a body past the range.
std::string wrong_length_text(std::uint64_t received, std::uint64_t expected) {
  return (received < expected ? "short" : "long") + std::string(" range read: ") +
         std::to_string(received) + " of " + std::to_string(expected) + " bytes";
}

// A 2xx body of another length than the range's. Without a retry, a shorter one is a body
// that broke off before its end, and a longer one a wrong answer.
template <class E>
Fault<E> wrong_length(const RetryRule& rule, std::uint64_t received, std::uint64_t expected) {
  if (rule.retries_wrong_length) return {E::api(wrong_length_text(received, expected)), true};
  if (received < expected) return {E::network(wrong_length_text(received, expected)), false};
  return {E::api(wrong_length_text(received, expected)), false};
}

// What judges a range's answers: the status, a 206's Content-Range, a 200 for anything
// but the whole file, and the body's length counted into `received`.
template <class E>
std::optional<Fault<E>> judge_range(const RetryRule& rule, const http::SendResult& sent,
                                    std::uint64_t start, std::uint64_t end, bool whole,
                                    const RangeContext& context, std::uint64_t received) {
  const std::uint64_t expected = end >= start ? end - start + 1 : 0;
  if (!sent) {
    const http::HttpError& error = sent.error();
    if (rule.retries_wrong_length && error.kind == http::ErrorKind::BodyTooLarge &&
        error.status >= 200 && error.status <= 299) {
      // Far longer than the range: the wrong length, cut off before it is all read.
      return wrong_length<E>(rule, received, expected);
    }
    return std::nullopt;
  }
  if (!sent->is_success()) return Fault<E>{E::api(rule.status_text(sent->status, sent->body))};
  if (sent->status == 200 && !whole) return Fault<E>{E::api(std::string(kRangeIgnored))};
  if (sent->status == 206) {
    if (auto fault = content_range_fault(*sent, start, end, context.file_size)) {
      return Fault<E>{E::api(std::move(fault->text)), fault->retry};
    }
  }
  if (received != expected) return wrong_length<E>(rule, received, expected);
  return std::nullopt;
}

// One attempt's request: the provider's, with the range's cap, sink and gate; the body is
// counted afresh into `received`.
template <class E>
Task<Result<http::Request, E>> range_attempt(const RangeRequest<E>& request, http::Header range,
                                             std::uint64_t start, std::uint64_t end, bool whole,
                                             const RangeSink& sink, const RangeContext& context,
                                             std::shared_ptr<std::uint64_t> received) {
  auto built = co_await request.build(std::move(range));
  if (!built) co_return std::move(built).error();
  http::Request attempt = std::move(*built);
  *received = 0;
  attempt.max_body_bytes = range_body_limit(start, end);
  attempt.pausing_sink = attempt_sink(sink, end >= start ? end - start + 1 : 0, received);
  attempt.start_gate = context.start_gate;
  attempt.body_use = [whole](int status) {
    if (status == 200 && !whole) return http::BodyUse::Skip;
    return status >= 200 && status <= 299 ? http::BodyUse::Sink : http::BodyUse::Keep;
  };
  co_return attempt;
}

}  // namespace

template <RangeError E>
Task<Result<std::uint64_t, E>> fetch_range(RangeRequest<E> request, RetryRule rule,
                                           std::uint64_t start, std::uint64_t end, RangeSink sink,
                                           RangeContext context) {
  const http::Header range{"Range", "bytes=" + std::to_string(start) + "-" + std::to_string(end)};
  // A 200 ignored the Range: its body is the whole file, which only the whole file's range is.
  const bool whole = whole_file_is_range(start, end, context.file_size);
  auto received = std::make_shared<std::uint64_t>(0);

  RuleCall<E> call;
  call.http = request.http;
  call.sleeper = request.sleeper;
  call.build = [&request, &range, start, end, whole, &sink, &context, received] {
    return range_attempt(request, range, start, end, whole, sink, context, received);
  };
  call.renew = renew_step<E>(request.bearer, context.renew_token);
  call.bearer = request.bearer;
  call.on_retry_status = request.on_retry_status;
  call.judge = [&rule, start, end, whole, &context, received](const http::SendResult& sent) {
    return judge_range<E>(rule, sent, start, end, whole, context, *received);
  };
  auto sent = co_await send_under_rule(std::move(call), rule);
  if (!sent) co_return std::move(sent).error();
  // A retried status that stood after the last attempt.
  if (!sent->is_success()) co_return E::api(rule.status_text(sent->status, sent->body));
  co_return *received;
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
