// A range sink that keeps the body in memory, for callers that want the bytes whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/http.h"
#include "provider/download/range_sink.h"
#include "runtime/asio.h"

namespace quarlane::provider {

// A sink that keeps the body of the latest attempt whole in `body`, for callers that want
// the bytes in memory; `body` is complete once the download has returned.
inline RangeSink memory_sink(std::shared_ptr<std::string> body) {
  return [body = std::move(body)](std::uint64_t at, std::string_view bytes, const http::ResumeFn&) {
    body->resize(at);
    body->append(bytes);
    return http::SinkAnswer::Taken;
  };
}

// Awaits a download into memory_sink(body) and answers the body whole.
template <class E>
Task<Result<std::string, E>> whole_body(Task<Result<std::uint64_t, E>> download,
                                        std::shared_ptr<std::string> body) {
  auto received = co_await std::move(download);
  if (!received) co_return std::move(received).error();
  co_return std::move(*body);
}

}  // namespace quarlane::provider
