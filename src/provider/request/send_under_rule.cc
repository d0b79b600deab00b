#include "provider/request/send_under_rule.h"

#include <algorithm>

#include "provider/model/errors.h"

namespace quarlane::provider {
namespace {

// A failure of the exchange that the rule asks again.
bool retried_error(const RetryRule& rule, const http::HttpError& error) {
  if (rule.retries_unreachable &&
      (error.kind == http::ErrorKind::Timeout || error.kind == http::ErrorKind::Connect)) {
    return true;
  }
  return rule.retries_wrong_length && error.kind == http::ErrorKind::BodyTooLarge &&
         error.status >= 200 && error.status <= 299;
}

// `header` in place of the call's own header of its name (spelled as the call spells it),
// or added at the end.
void put_header(std::vector<http::Header>& headers, http::Header header) {
  const auto same = std::ranges::find(headers, header.name, &http::Header::name);
  if (same == headers.end()) {
    headers.push_back(std::move(header));
  } else {
    *same = std::move(header);
  }
}

}  // namespace

template <RequestError E>
Task<Result<http::Response, E>> send_under_rule(RuleCall<E> call, RetryRule rule) {
  std::optional<std::string> token;  // a signed call's token of the next attempt
  if (call.bearer) token = call.bearer->current();
  bool renewed = false;
  std::optional<http::Header> mended;  // sent in place of its like from then on

  for (int failures = 0;;) {
    const bool may_retry = failures + 1 < rule.attempts;
    const bool reads_retried = rule.judges_last_answer && !may_retry;
    http::Request attempt;
    if (call.build) {
      auto built = co_await call.build();
      if (!built) co_return std::move(built).error();
      attempt = std::move(*built);
    } else {
      attempt = call.request;
    }
    if (token) {
      attempt.headers.insert(attempt.headers.begin(),
                             http::Header{"Authorization", "Bearer " + *token});
    }
    if (mended) put_header(attempt.headers, *mended);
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

    auto sent = co_await call.http->send(std::move(attempt));
    if (!sent && sent.error().kind != http::ErrorKind::Cancelled) {
      if (const auto status = failing_status_of(sent.error())) {
        // The status arrived and its body broke off: the status is judged all the same.
        http::Response unread;
        unread.status = *status;
        sent = std::move(unread);
      }
    }

    std::optional<Fault<E>> fault;
    if (sent && rule.retry_status(sent->status)) {
      if (call.on_retry_status) co_await call.on_retry_status(sent->status);
    } else {
      if (sent && sent->status == 401 && token && !renewed && call.renew) {
        auto fresh = co_await call.renew(*token);
        if (!fresh) co_return std::move(fresh).error();
        call.bearer->replace(*token, *fresh);
        token = std::move(*fresh);
        renewed = true;
        continue;
      }
      if (sent && call.mend) {
        auto header = co_await call.mend(*sent);
        call.mend = nullptr;
        if (header) {
          mended = std::move(*header);
          continue;
        }
      }
      if (call.judge) fault = call.judge(sent);
      if (fault && !fault->retry) co_return std::move(fault->error);
      if (!fault && sent) co_return std::move(*sent);
      if (!fault && !retried_error(rule, sent.error())) {
        co_return client_error_from_http<E>(sent.error());
      }
    }

    const http::Response* answer = sent ? &*sent : nullptr;
    if (!may_retry) {
      if (!rule.judges_last_answer) co_await call.sleeper(rule.wait(answer, failures));
      if (fault) co_return std::move(fault->error);
      if (!sent) co_return client_error_from_http<E>(sent.error());
      co_return std::move(*sent);
    }
    co_await call.sleeper(rule.wait(answer, failures++));
  }
}

template Task<Result<http::Response, DropboxError>> send_under_rule(RuleCall<DropboxError>,
                                                                    RetryRule);
template Task<Result<http::Response, OneDriveError>> send_under_rule(RuleCall<OneDriveError>,
                                                                     RetryRule);
template Task<Result<http::Response, FrameioError>> send_under_rule(RuleCall<FrameioError>,
                                                                    RetryRule);
template Task<Result<http::Response, OAuthError>> send_under_rule(RuleCall<OAuthError>, RetryRule);

}  // namespace quarlane::provider
