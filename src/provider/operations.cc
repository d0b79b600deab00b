// Dispatch of the provider-independent operations over the client's variant; each branch
// awaits the provider's own code and converts its error, keeping the inner text.
#include "provider/operations.h"

#include "dropbox/changes.h"
#include "dropbox/download.h"
#include "dropbox/listing.h"
#include "onedrive/changes.h"
#include "onedrive/download.h"
#include "onedrive/listing.h"
#include "provider/download/memory_sink.h"
#include "provider/download/range_context.h"
#include "provider/download/range_sink.h"

namespace quarlane::provider {
namespace {

// Every OneDrive poll result carries this fixed backoff in seconds; the value is not taken from
// poll_delta's answer.
constexpr std::uint64_t kOneDriveBackoffSecs = 15;
// Frame.io polls never report changes. They return this backoff with the cursor unchanged.
constexpr std::uint64_t kFrameioBackoffSecs = 3600;

// Keeps a success value as it is and turns a provider's own error into a ProviderError via
// to_provider_error. It works for any error type that has such an overload.
template <class T, class E>
Result<T, ProviderError> convert(Result<T, E> result) {
  if (!result) return fail(to_provider_error(std::move(result).error()));
  return std::move(*result);
}

}  // namespace

// "a/b" becomes "/a/b". "/a" is unchanged, and "" stays "", so the empty path is never turned into
// "/".
std::string remote_folder_path(std::string path) {
  if (!path.empty() && path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

Task<Result<std::vector<RemoteEntry>, ProviderError>> list_folder(const ProviderClient& client,
                                                                  std::string path,
                                                                  bool recursive) {
  path = remote_folder_path(std::move(path));
  if (const auto* dropbox = std::get_if<dropbox::DropboxClient>(&client)) {
    co_return convert(co_await dropbox::client::list_folder(*dropbox, std::move(path), recursive));
  }
  if (const auto* onedrive = std::get_if<onedrive::OneDriveClient>(&client)) {
    co_return convert(
        co_await onedrive::client::list_folder(*onedrive, std::move(path), recursive));
  }
  // Frame.io is taken as the only remaining alternative. std::get throws std::bad_variant_access
  // if the client holds anything else.
  const auto& share = std::get<frameio::FrameioClient>(client);
  co_return convert(co_await frameio::client::list_folder(share, std::move(path), recursive));
}

Task<Result<std::uint64_t, ProviderError>> download_range(const ProviderClient& client,
                                                          std::string key, std::uint64_t start,
                                                          std::uint64_t end, RangeSink sink,
                                                          RangeContext context) {
  if (const auto* dropbox = std::get_if<dropbox::DropboxClient>(&client)) {
    co_return convert(co_await dropbox::client::download_range(
        *dropbox, std::move(key), start, end, std::move(sink), std::move(context)));
  }
  if (const auto* onedrive = std::get_if<onedrive::OneDriveClient>(&client)) {
    co_return convert(co_await onedrive::client::download_range(
        *onedrive, std::move(key), start, end, std::move(sink), std::move(context)));
  }
  const auto& share = std::get<frameio::FrameioClient>(client);
  co_return convert(co_await frameio::client::download_range(share, std::move(key), start, end,
                                                             std::move(sink), std::move(context)));
}

// This overload is not a coroutine: it returns whole_body's task directly. The same shared buffer
// goes to memory_sink and to whole_body, so each can reach it.
Task<Result<std::string, ProviderError>> download_range(const ProviderClient& client,
                                                        std::string key, std::uint64_t start,
                                                        std::uint64_t end) {
  auto body = std::make_shared<std::string>();
  return whole_body(download_range(client, std::move(key), start, end, memory_sink(body)), body);
}

Task<Result<std::string, ProviderError>> latest_cursor(const ProviderClient& client,
                                                       std::string path, bool recursive) {
  path = remote_folder_path(std::move(path));
  if (const auto* dropbox = std::get_if<dropbox::DropboxClient>(&client)) {
    co_return convert(
        co_await dropbox::client::latest_cursor(*dropbox, std::move(path), recursive));
  }
  if (const auto* onedrive = std::get_if<onedrive::OneDriveClient>(&client)) {
    // OneDrive's cursor comes from its delta link alone, so path and recursive are not used here.
    co_return convert(co_await onedrive::client::latest_delta_link(*onedrive));
  }
  // Frame.io has no change cursor, so it gets an empty string.
  co_return std::string();
}

Task<Result<PollResult, ProviderError>> poll_changes(const ProviderClient& client,
                                                     std::string cursor) {
  if (const auto* dropbox = std::get_if<dropbox::DropboxClient>(&client)) {
    // cursor is passed as an lvalue, not moved, because the Dropbox result hands the same cursor
    // back.
    auto answer = co_await dropbox::client::longpoll(*dropbox, cursor);
    if (!answer) co_return fail(to_provider_error(std::move(answer).error()));
    co_return PollResult{answer->changes, answer->backoff, std::move(cursor)};
  }
  if (const auto* onedrive = std::get_if<onedrive::OneDriveClient>(&client)) {
    auto polled = co_await onedrive::client::poll_delta(*onedrive, std::move(cursor));
    if (!polled) co_return fail(to_provider_error(std::move(polled).error()));
    // OneDrive returns the new cursor from poll_delta in place of the one passed in.
    co_return PollResult{polled->changes, kOneDriveBackoffSecs, std::move(polled->cursor)};
  }
  co_return PollResult{false, kFrameioBackoffSecs, std::move(cursor)};
}

}  // namespace quarlane::provider
