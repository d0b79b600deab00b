// Ranged content downloads from Dropbox: one body-less POST to /files/download per range,
// retried after 429, 5xx and a 206 naming other bytes (at most 5 times) through the
// client's sleeper; a 401 is sent once more with a renewed token when the caller can renew
// it. The answer's bytes are handed on as sent; the body is capped near the range's length.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "dropbox/client.h"
#include "provider/download/range_context.h"
#include "provider/download/range_sink.h"
#include "runtime/asio.h"

namespace quarlane::dropbox::client {

// Bytes start..end (both included) of the file at `key`; a key without a leading "/" gets
// one. A 2xx answer's body goes to `sink` as it arrives, never past the range; an answer
// of another length than the range's fails it, and the result is the range's length. A 429 or 5xx
// that will be retried is dropped unread. A 206 is judged by its Content-Range when it has one
// (provider::content_range_fault).
Task<Result<std::uint64_t, DropboxError>> download_range(const DropboxClient& client,
                                                         std::string key, std::uint64_t start,
                                                         std::uint64_t end,
                                                         provider::RangeSink sink,
                                                         provider::RangeContext context = {});

// The same with the body returned whole.
Task<Result<std::string, DropboxError>> download_range(const DropboxClient& client, std::string key,
                                                       std::uint64_t start, std::uint64_t end);

// "" stays "", "/x" stays, anything else gets a leading "/".
std::string normalise_path(std::string path);

}  // namespace quarlane::dropbox::client
