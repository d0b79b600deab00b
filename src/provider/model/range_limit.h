// Ranged downloads hand their bodies on as they arrive. This header holds what the three
// providers share about a range's body: the most of it a request accepts, the sink the
// bytes go to, a sink that keeps them in memory for callers that want them whole, and what
// a download knows beyond its range (the file's size, a way to a fresh access token).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/http.h"
#include "runtime/asio.h"

namespace quarlane::provider {

inline constexpr std::uint64_t kRangeBodyMargin = 1024 * 1024;

// The range's own length plus a generous margin (the range's length again, at least 1 MiB).
// A longer body ends the request with an error instead of being read without bound; a
// slightly longer one is read to its end, so that the range's error can give its length.
constexpr std::size_t range_body_limit(std::uint64_t start, std::uint64_t end) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::size_t>::max();
  const std::uint64_t length = end >= start ? end - start + 1 : 0;
  const std::uint64_t margin = std::max(length, kRangeBodyMargin);
  if (length > kMax - margin) return static_cast<std::size_t>(kMax);
  return static_cast<std::size_t>(length + margin);
}

// Receives the body of a range as it arrives, on the HTTP transfer thread running the
// request: `at` is where `bytes` begin within the body of the current attempt, so a
// retried range starts again at 0. Stop ends the transfer (the download then fails);
// Later pauses it until `resume` is called, and the same bytes then come again (see
// http::PausingSink).
using RangeSink = std::function<http::SinkAnswer(std::uint64_t at, std::string_view bytes,
                                                 const http::ResumeFn& resume)>;

// The HTTP body sink of one attempt: positions the pieces for `sink`, which gets no byte
// past the range's `length`, and counts the body into `received` (bytes past the range
// too: dropped, but counted so that a wrong length is known), which the caller reads once
// the request has completed.
inline http::PausingSink attempt_sink(RangeSink sink, std::uint64_t length,
                                      std::shared_ptr<std::uint64_t> received) {
  return [sink = std::move(sink), length, received = std::move(received)](
             std::string_view piece, const http::ResumeFn& resume) {
    const std::uint64_t at = *received;
    if (at < length) {
      const auto inside =
          static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - at));
      const auto answer = sink(at, piece.substr(0, inside), resume);
      if (answer != http::SinkAnswer::Taken) return answer;
    }
    *received += piece.size();
    return http::SinkAnswer::Taken;
  };
}

// A sink that keeps the body of the latest attempt whole in `body`, for callers that want
// the bytes in memory; `body` is complete once the download has returned.
inline RangeSink memory_sink(std::shared_ptr<std::string> body) {
  return [body = std::move(body)](std::uint64_t at, std::string_view bytes, const http::ResumeFn&) {
    body->resize(at);
    body->append(bytes);
    return http::SinkAnswer::Taken;
  };
}

// Work that outlives an access token (a copy job) carries this seam: handed the token a
// provider answered with 401, it answers the token to send instead, or the display text of
// why there is none (the failed sign-in), which the range then fails with. Called on the
// task of the download that was refused.
using TokenRenewal = std::function<Task<Result<std::string, std::string>>(std::string refused)>;

// Whether the work holding `state` (its task's cancellation state) has been cancelled.
inline bool cancelled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

// What a range's download knows beyond the range itself.
struct RangeContext {
  // The file's size as listed: a 206 whose Content-Range names another total fails with a
  // text saying the file changed. Absent, the total is not compared.
  std::optional<std::uint64_t> file_size;
  // Dropbox and OneDrive: a 401 gets a token from here and the range is sent once more;
  // without one the range fails with the renewal's text as an API error. Empty, a 401 fails
  // the range as any other status does. Frame.io has no token.
  TokenRenewal renew_token;
  // Set, the range's requests wait for it before they are sent (see http::StartGate).
  std::shared_ptr<http::StartGate> start_gate;
};

// Awaits a download into memory_sink(body) and answers the body whole.
template <class E>
Task<Result<std::string, E>> whole_body(Task<Result<std::uint64_t, E>> download,
                                        std::shared_ptr<std::string> body) {
  auto received = co_await std::move(download);
  if (!received) co_return std::move(received).error();
  co_return std::move(*body);
}

}  // namespace quarlane::provider
