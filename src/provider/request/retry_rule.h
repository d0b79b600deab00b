// The retry rules of provider requests: each call names its rule, and the one driver
// (provider/request/send_under_rule.h) sends it under all of that rule's fields. A failing
// status is worded by the rule's status_text alone.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "http/http.h"

namespace quarlane::provider {

// How a provider's request answers failures: each call names its rule.
struct RetryRule {
  // The most requests for one range or call; a resend after a renewed token or a mended
  // header is not counted.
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

// "HTTP <status> <reason>": the one wording of a status in an error.
std::string status_line(int status);

// status_line, ": " and the body as text, whole.
std::string status_with_body(int status, std::string_view body);

// status_line, ": " and the body as text, shortened by http::truncate_body.
std::string status_with_short_body(int status, std::string_view body);

// 429 and 5xx.
bool is_busy_status(int status);

// 5xx alone.
bool is_server_error(int status);

// No status is asked again.
bool no_status(int status);

// The rule of the signed-in providers (Dropbox, OneDrive) for their API calls, Graph's
// GETs and their ranges: 429 and 5xx are asked again up to five times after
// retry_after_wait, the last such answer failing with its body.
inline constexpr RetryRule kSignedInRetry{
    .attempts = 6,
    .retry_status = is_busy_status,
    .wait = retry_after_wait,
    .status_text = status_with_body,
};

// One request, whatever it is answered: share-link resolution and the token requests.
inline constexpr RetryRule kNoRetry{
    .attempts = 1,
    .retry_status = no_status,
    .wait = retry_after_wait,
    .status_text = status_with_body,
};

}  // namespace quarlane::provider
