// The provider-independent operations: each dispatches on the client's variant to the
// provider's own code and turns its error into a provider::ProviderError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "provider/download/range_context.h"
#include "provider/download/range_sink.h"
#include "provider/model/errors.h"
#include "provider/model/records.h"
#include "remote/client.h"
#include "runtime/asio.h"

namespace quarlane::remote {

// A remote folder's path as every command takes it: the empty path is the top, and any
// other path starts there, so one without a leading "/" gets one.
std::string remote_folder_path(std::string path);

// Every entry of a folder (all pages, in the provider's order); with `recursive`, every
// entry below it too. The path is read by remote_folder_path.
Task<Result<std::vector<provider::RemoteEntry>, provider::ProviderError>> list_folder(
    const ProviderClient& client, std::string path, bool recursive);

// Bytes start..end (both included) of one file; `key` is the asset id for Frame.io and the
// remote path otherwise. The bytes go to `sink` as they arrive, as the provider sent them
// but never past the range; the result is their count, always the range's length, as an
// answer of another length fails the range. `context` adds the file's listed size and a
// token renewal for 401 answers (see provider::RangeContext).
Task<Result<std::uint64_t, provider::ProviderError>> download_range(
    const ProviderClient& client, std::string key, std::uint64_t start, std::uint64_t end,
    provider::RangeSink sink, provider::RangeContext context = {});

// The same with the bytes returned whole.
Task<Result<std::string, provider::ProviderError>> download_range(const ProviderClient& client,
                                                                  std::string key,
                                                                  std::uint64_t start,
                                                                  std::uint64_t end);

// A change cursor for the folder: Dropbox's latest cursor of the folder; OneDrive's delta
// link of the whole drive (path and flag unused); Frame.io has no feed and answers "".
Task<Result<std::string, provider::ProviderError>> latest_cursor(const ProviderClient& client,
                                                                 std::string path, bool recursive);

// Whether anything changed since `cursor`, the cursor for the next poll and the seconds to
// wait: Dropbox long-polls (backoff as answered, cursor unchanged); OneDrive reads the
// delta feed (backoff 15); Frame.io answers no change and 3600 without a request.
Task<Result<provider::PollResult, provider::ProviderError>> poll_changes(
    const ProviderClient& client, std::string cursor);

// Who the session belongs to: the Dropbox or Microsoft account, or the Frame.io share as the
// service describes it.
Task<Result<provider::AccountInfo, provider::ProviderError>> account(const ProviderClient& client);

}  // namespace quarlane::remote
