// The retry rules of provider requests and the one driver of every provider request but the
// ranged download (provider/download/ranged_download.h, which takes the same rules): a call
// names its rule, and send_under_rule sends it under all of that rule's fields.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "http/http.h"
#include "runtime/asio.h"
#include "runtime/sleep.h"

namespace quarlane::provider {

// How a provider's request answers failures: each call names its rule.
struct RetryRule {
  // The most requests for one range or call; a range's resend after a renewed token is not
  // counted.
  int attempts = 1;
  // Statuses asked again after a wait; their bodies are not read while a retry remains.
  bool (*retry_status)(int status) = nullptr;
  // The wait after the failure counted from 0; `answer` is absent after a failure without
  // one (a connection that failed).
  std::chrono::milliseconds (*wait)(const http::Response* answer, int failure) = nullptr;
  // The text of an answer of a failing status (its body empty when it was not read).
  std::string (*status_text)(int status, std::string_view body) = nullptr;
  // True: the last attempt's answer of a retried status is read and fails as any failing
  // status does, at once. False: answers of retried statuses are never read, every failure
  // that can pass is followed by its wait, and after the last attempt the last one stands.
  bool judges_last_answer = true;
  // Time-outs and refused connections are asked again as network errors.
  bool retries_unreachable = false;
  // Every 2xx body of a range must be exactly the range's length. True: one of another
  // length (cut off at the body's cap when far longer) is asked again and reported with both
  // lengths. False: a shorter one fails at once as a body that broke off (network), a longer
  // one as a wrong answer. A call without a length: a 2xx body cut off at its cap is asked
  // again when true.
  bool retries_wrong_length = false;
};

// Retry-After when the answer has one, else failure + 1 seconds; at most 30 seconds.
std::chrono::milliseconds retry_after_wait(const http::Response* answer, int failure);

// "HTTP <status> <reason>: <body>", the body as text.
std::string status_with_body(int status, std::string_view body);

// 429 and 5xx.
bool is_busy_status(int status);

// No status is asked again.
bool no_status(int status);

// The rule of the signed-in providers (Dropbox, OneDrive) for their ranges and Graph's GETs:
// 429 and 5xx are asked again up to five times after retry_after_wait, the last such answer
// failing with its body.
inline constexpr RetryRule kSignedInRetry{
    .attempts = 6,
    .retry_status = is_busy_status,
    .wait = retry_after_wait,
    .status_text = status_with_body,
};

// One request, whatever it is answered: Dropbox's API calls, the Frame.io GraphQL calls and
// share-link resolution, the token requests.
inline constexpr RetryRule kNoRetry{
    .attempts = 1,
    .retry_status = no_status,
    .wait = retry_after_wait,
    .status_text = status_with_body,
};

// Sends `request` (a copy per attempt) under `rule`: an answer of a retried status, and with
// the rule's leave a time-out or refused connection or a 2xx body cut off at its cap, is
// followed by the rule's wait and another attempt, up to rule.attempts. The result is the
// last answer, whatever its status, or the last HTTP error; the caller judges the status
// (rule.status_text words a failing one). The body of a retried status is not read unless
// the rule judges the last answer and this is the last attempt; a rule that does not waits
// once more after the last failure and hands back that answer, its body empty. A cancelled
// request is handed back at once.
Task<http::SendResult> send_under_rule(std::shared_ptr<http::HttpClient> http,
                                       runtime::Sleeper sleeper, RetryRule rule,
                                       http::Request request);

}  // namespace quarlane::provider
