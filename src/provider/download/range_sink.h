// Ranged downloads hand their bodies on as they arrive: the sink a range's bytes go to, and
// the HTTP body sink of one attempt that positions them for it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "http/http.h"

namespace quarlane::provider {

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

}  // namespace quarlane::provider
