// Ranged content downloads from Microsoft Graph: one GET of the item's content per range,
// retried after 429, 5xx and a 206 naming other bytes (at most 5 times) through the
// client's sleeper; a 401 is sent once more with a renewed token when the caller can renew
// it. A 200 answer means the server ignored Range: it stands only for the whole file's
// range and is an error for any other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "onedrive/client.h"
#include "provider/download/range_context.h"
#include "provider/download/range_sink.h"
#include "runtime/asio.h"

namespace quarlane::onedrive::client {

// Bytes start..end (both included) of the file at `key` (a remote path; a leading "/" is
// ensured, then the path is percent-encoded into the address). The body of a 2xx answer
// goes to `sink` as it arrives; the result is its length. The status is judged before
// the body: a 429 or 5xx that will be retried and a refused 200 are not read. A 206 is
// judged by its Content-Range (provider::content_range_fault).
Task<Result<std::uint64_t, OneDriveError>> download_range(const OneDriveClient& client,
                                                          std::string key, std::uint64_t start,
                                                          std::uint64_t end,
                                                          provider::RangeSink sink,
                                                          provider::RangeContext context = {});

// The same with the body returned whole.
Task<Result<std::string, OneDriveError>> download_range(const OneDriveClient& client,
                                                        std::string key, std::uint64_t start,
                                                        std::uint64_t end);

}  // namespace quarlane::onedrive::client
