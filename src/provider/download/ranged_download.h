// The ranged download the three providers share, built on the one request driver
// (provider/request/send_under_rule.h) with a range's own steps: each attempt's request is
// built by the provider with the Range header, its body goes to the range's sink, and its
// answer is judged (status, a 206's Content-Range, a 200 that is the whole file, a body of
// exactly the range's length); failures that can pass are asked again under the rule, and
// a 401 is sent once more with a renewed token. A provider hands it two things as data: a
// RangeRequest (how an attempt's request is built, with which client, sleeper and token)
// and a RetryRule (which failures are asked again, how long to wait, how often, what a
// failing status says). Errors take the provider's own type through its api, network and
// cancelled variants.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/http.h"
#include "provider/download/range_context.h"
#include "provider/download/range_sink.h"
#include "provider/request/retry_rule.h"
#include "provider/request/token_renewal.h"
#include "runtime/asio.h"
#include "runtime/sleep.h"

namespace quarlane::provider {

// An error type the loop can fail with.
template <class E>
concept RangeError = requires(std::string text) {
  { E::api(text) } -> std::same_as<E>;
  { E::network(text) } -> std::same_as<E>;
  { E::cancelled() } -> std::same_as<E>;
};

// The requests of one range, built per attempt by the provider.
template <class E>
struct RangeRequest {
  std::shared_ptr<http::HttpClient> http;
  runtime::Sleeper sleeper;
  // The client's token, which goes first in every attempt's headers; absent for a provider
  // without tokens, which then never renews one.
  std::shared_ptr<BearerToken> bearer;
  // One attempt's request: method, address and the provider's headers but Authorization,
  // `range` among them where the provider sends it. The download sets the body's cap, sink,
  // use and the start gate. Failing, it ends the range with its error.
  std::function<Task<Result<http::Request, E>>(http::Header range)> build;
  // Called with the status of every answer of a retried status, before its wait.
  std::function<Task<void>(int status)> on_retry_status;
};

// Bytes start..end (both included) through `request` under `rule`: the body of a 2xx answer
// goes to `sink` as it arrives, never past the range's length, and the result is that
// length. A 206 is judged by its Content-Range (content_range_fault), a 200 stands only for
// the whole file (whole_file_is_range), a body of another length fails the attempt, a 401
// is sent once more with a token from the context's renewal (else the bearer's own).
template <RangeError E>
Task<Result<std::uint64_t, E>> fetch_range(RangeRequest<E> request, RetryRule rule,
                                           std::uint64_t start, std::uint64_t end, RangeSink sink,
                                           RangeContext context);

}  // namespace quarlane::provider
