// The one driver of every provider request: a call names its rule (retry_rule.h) and its
// own steps, and send_under_rule sends it under all of the rule's fields. The steps are
// data, each optional: the request built anew for each attempt, the bearer token of a
// signed call renewed once after a 401, an answer the call mends once by a header (Dropbox's
// new path root), a hook before each retried status's wait, and the call's own judgement of
// the answer (a range's Content-Range and length).
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "base/utf8.h"
#include "http/http.h"
#include "provider/request/cancelled.h"
#include "provider/request/retry_rule.h"
#include "provider/request/token_renewal.h"
#include "runtime/asio.h"
#include "runtime/sleep.h"

namespace quarlane::provider {

// An error type the driver can fail with: the exchange's own failures become Network (with
// the HTTP layer's description) or Cancelled.
template <class E>
concept RequestError = requires(std::string text) {
  { E::network(text) } -> std::same_as<E>;
  { E::cancelled() } -> std::same_as<E>;
};

// A fault a call finds in an answer; `retry` when another attempt may bring a good one.
template <class E>
struct Fault {
  E error;
  bool retry = false;
};

template <class E>
struct RuleCall {
  std::shared_ptr<http::HttpClient> http;
  runtime::Sleeper sleeper;
  // What each attempt sends: a copy of `request`, or what `build` makes for it when set (a
  // failure ends the call with its error).
  http::Request request;
  std::function<Task<Result<http::Request, E>>()> build;
  // A signed call: "Authorization: Bearer <token>" goes first in every attempt's headers. A
  // 401 asks `renew` once for a token in place of the one sent, which the bearer then keeps
  // for every later request, and the call is sent again with it; a failed renewal ends the
  // call with its error. Without `renew` a 401 stands like any other status.
  std::shared_ptr<BearerToken> bearer;
  std::function<Task<Result<std::string, E>>(std::string refused)> renew;
  // An answer the call can mend: the header to send in place of the one of that name, and
  // the call is sent again with it; nothing when it does not mend this answer. Asked once.
  std::function<Task<std::optional<http::Header>>(const http::Response& answer)> mend;
  // Called with the status of every answer of a retried status, before its wait.
  std::function<Task<void>(int status)> on_retry_status;
  // Judges what a status the rule does not retry brought (after any renewal or mending), or
  // a failed exchange: a fault, or nothing to let it stand.
  std::function<std::optional<Fault<E>>(const http::SendResult& sent)> judge;
};

// Sends `call` under `rule`: an answer of a retried status, a fault the call judges worth
// another attempt, and with the rule's leave a time-out, a refused connection or a 2xx body
// cut off at its cap, are followed by the rule's wait and another attempt, up to
// rule.attempts; a resend after a renewal or a mending is not counted. The result is the
// answer that stands, whatever its status (answer_text words a failing one), or the error:
// the call's fault, a failed build or renewal, or the exchange's own failure. A failing
// status whose body broke off stands with an empty body. The body of a retried status is not
// read unless the rule judges the last answer and this is the last attempt; a rule that does
// not waits once more after the last failure and hands back that answer (its body empty) or
// fault. A cancelled request is handed back at once.
template <RequestError E>
Task<Result<http::Response, E>> send_under_rule(RuleCall<E> call, RetryRule rule);

// The body of an answer that stands, as text (ill-formed UTF-8 replaced), or Api with the
// rule's status_text for a status outside 200..299.
template <class E>
Result<std::string, E> answer_text(Result<http::Response, E> sent, const RetryRule& rule) {
  if (!sent) return std::move(sent).error();
  if (!sent->is_success()) return E::api(rule.status_text(sent->status, sent->body));
  return utf8_lossy(sent->body);
}

// The renewal of a signed call of error type E: `renewal` answering for the token refused,
// a failure Api with the renewal's text, or Cancelled when the call's task was cancelled
// while it waited.
template <class E>
Task<Result<std::string, E>> renew_for_call(TokenRenewal renewal, std::string refused) {
  auto fresh = co_await renewal(std::move(refused));
  if (fresh) co_return std::move(*fresh);
  if (cancelled(co_await asio::this_coro::cancellation_state)) co_return E::cancelled();
  co_return E::api(std::move(fresh).error());
}

// The renew step of a signed call: `renewal`, else the bearer's own; empty without either.
template <class E>
std::function<Task<Result<std::string, E>>(std::string)> renew_step(
    const std::shared_ptr<BearerToken>& bearer, TokenRenewal renewal = {}) {
  if (!renewal && bearer) renewal = bearer->renewal();
  if (!renewal) return {};
  return [renewal = std::move(renewal)](std::string refused) {
    return renew_for_call<E>(renewal, std::move(refused));
  };
}

// A signed call of `request` under the bearer's token and renewal.
template <class E>
RuleCall<E> signed_call(std::shared_ptr<http::HttpClient> http, runtime::Sleeper sleeper,
                        std::shared_ptr<BearerToken> bearer, http::Request request) {
  RuleCall<E> call;
  call.http = std::move(http);
  call.sleeper = std::move(sleeper);
  call.request = std::move(request);
  call.renew = renew_step<E>(bearer);
  call.bearer = std::move(bearer);
  return call;
}

// A call of `request` without a token.
template <class E>
RuleCall<E> plain_call(std::shared_ptr<http::HttpClient> http, runtime::Sleeper sleeper,
                       http::Request request) {
  RuleCall<E> call;
  call.http = std::move(http);
  call.sleeper = std::move(sleeper);
  call.request = std::move(request);
  return call;
}

}  // namespace quarlane::provider
