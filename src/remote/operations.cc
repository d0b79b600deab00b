// Dispatch of the provider-independent operations over the client's variant: each picks the
// provider's own task and hands it back converted, its error turned into a ProviderError
// keeping the inner text.
#include "remote/operations.h"

#include "base/overloaded.h"
#include "dropbox/account.h"
#include "dropbox/changes.h"
#include "dropbox/download.h"
#include "dropbox/listing.h"
#include "onedrive/account.h"
#include "onedrive/changes.h"
#include "onedrive/download.h"
#include "onedrive/listing.h"
#include "provider/download/memory_sink.h"
#include "provider/download/range_context.h"
#include "provider/download/range_sink.h"

namespace quarlane::remote {
namespace {

using provider::AccountInfo;
using provider::PollResult;
using provider::ProviderError;
using provider::RangeContext;
using provider::RangeSink;
using provider::RemoteEntry;

// The backoff of every OneDrive poll result, whatever the delta read brought.
constexpr std::uint64_t kOneDriveBackoffSecs = 15;
// The backoff of every Frame.io poll result: an hour, since frameio_poll makes no request and
// always answers no change.
constexpr std::uint64_t kFrameioBackoffSecs = 3600;

// Awaits a provider's task and keeps its value. A failure goes through the to_provider_error that
// takes E, so one template serves every provider's error type. Every visit below needs it, because
// each lambda of one std::visit must return the same type, and converted gives Task<Result<T,
// ProviderError>> whichever provider ran.
template <class T, class E>
Task<Result<T, ProviderError>> converted(Task<Result<T, E>> task) {
  auto result = co_await std::move(task);
  if (!result) co_return fail(to_provider_error(std::move(result).error()));
  co_return std::move(*result);
}

// Frame.io's cursor: an empty string at once, with no request. poll_changes later hands the cursor
// back unchanged through frameio_poll.
Task<Result<std::string, ProviderError>> no_cursor() { co_return std::string(); }

Task<Result<PollResult, ProviderError>> dropbox_poll(const dropbox::DropboxClient& client,
                                                     std::string cursor) {
  // The cursor is passed without a move because it is handed back afterwards as the next poll's
  // cursor.
  auto answer = co_await dropbox::client::longpoll(client, cursor);
  if (!answer) co_return fail(to_provider_error(std::move(answer).error()));
  // The long-poll brings no new cursor here, so the one passed in is returned along with the
  // answered changes flag and backoff.
  co_return PollResult{answer->changes, answer->backoff, std::move(cursor)};
}

Task<Result<PollResult, ProviderError>> onedrive_poll(const onedrive::OneDriveClient& client,
                                                      std::string cursor) {
  // The delta read gives the next cursor itself, so the old one is moved in and the answered one
  // is taken out.
  auto polled = co_await onedrive::client::poll_delta(client, std::move(cursor));
  if (!polled) co_return fail(to_provider_error(std::move(polled).error()));
  co_return PollResult{polled->changes, kOneDriveBackoffSecs, std::move(polled->cursor)};
}

// Frame.io has no change feed: no change, without a request.
Task<Result<PollResult, ProviderError>> frameio_poll(std::string cursor) {
  co_return PollResult{false, kFrameioBackoffSecs, std::move(cursor)};
}

}  // namespace

// Puts a '/' before any non-empty path that lacks one and leaves the empty path (the top) as it
// is. "Photos/2020" becomes "/Photos/2020", while "/Photos" and "" stay unchanged, so a leading
// '/' is never doubled.
std::string remote_folder_path(std::string path) {
  if (!path.empty() && path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

// Plain functions handing back the chosen task: nothing to await here.
Task<Result<std::vector<RemoteEntry>, ProviderError>> list_folder(const ProviderClient& client,
                                                                  std::string path,
                                                                  bool recursive) {
  // The path is made absolute before the dispatch, so all three providers get the same form.
  path = remote_folder_path(std::move(path));
  // Only the lambda of the held alternative runs, so `path` is moved once, into that provider's
  // task, and that task owns it after this plain function returns.
  return std::visit(
      Overloaded{
          [&](const dropbox::DropboxClient& c) {
            return converted(dropbox::client::list_folder(c, std::move(path), recursive));
          },
          [&](const onedrive::OneDriveClient& c) {
            return converted(onedrive::client::list_folder(c, std::move(path), recursive));
          },
          [&](const frameio::FrameioClient& c) {
            return converted(frameio::client::list_folder(c, std::move(path), recursive));
          },
      },
      client);
}

Task<Result<std::uint64_t, ProviderError>> download_range(const ProviderClient& client,
                                                          std::string key, std::uint64_t start,
                                                          std::uint64_t end, RangeSink sink,
                                                          RangeContext context) {
  // As with list_folder, the key, sink and context are moved only into the one task that the
  // variant picks.
  return std::visit(Overloaded{
                        [&](const dropbox::DropboxClient& c) {
                          return converted(dropbox::client::download_range(
                              c, std::move(key), start, end, std::move(sink), std::move(context)));
                        },
                        [&](const onedrive::OneDriveClient& c) {
                          return converted(onedrive::client::download_range(
                              c, std::move(key), start, end, std::move(sink), std::move(context)));
                        },
                        [&](const frameio::FrameioClient& c) {
                          return converted(frameio::client::download_range(
                              c, std::move(key), start, end, std::move(sink), std::move(context)));
                        },
                    },
                    client);
}

Task<Result<std::string, ProviderError>> download_range(const ProviderClient& client,
                                                        std::string key, std::uint64_t start,
                                                        std::uint64_t end) {
  // The buffer is held by shared_ptr so that both the sink and whole_body can reach it after this
  // function returns, while the range task still runs.
  auto body = std::make_shared<std::string>();
  // This calls the sink overload with the default context, which gives no listed size and no token
  // renewal. whole_body receives the range task and the buffer, and its result is the returned
  // string.
  return provider::whole_body(
      download_range(client, std::move(key), start, end, provider::memory_sink(body)), body);
}

Task<Result<std::string, ProviderError>> latest_cursor(const ProviderClient& client,
                                                       std::string path, bool recursive) {
  // The path is made absolute here too, although only Dropbox reads it.
  path = remote_folder_path(std::move(path));
  return std::visit(
      Overloaded{
          [&](const dropbox::DropboxClient& c) {
            return converted(dropbox::client::latest_cursor(c, std::move(path), recursive));
          },
          [&](const onedrive::OneDriveClient& c) {
            // OneDrive's cursor takes only the path: `recursive` is not passed.
            return converted(onedrive::client::latest_cursor(c, std::move(path)));
          },
          [](const frameio::FrameioClient&) { return no_cursor(); },
      },
      client);
}

Task<Result<PollResult, ProviderError>> poll_changes(const ProviderClient& client,
                                                     std::string cursor) {
  // Dropbox and OneDrive get their own wrappers in place of converted, since each builds a
  // PollResult from a different answer. Frame.io's wrapper needs no client at all.
  return std::visit(
      Overloaded{
          [&](const dropbox::DropboxClient& c) { return dropbox_poll(c, std::move(cursor)); },
          [&](const onedrive::OneDriveClient& c) { return onedrive_poll(c, std::move(cursor)); },
          [&](const frameio::FrameioClient&) { return frameio_poll(std::move(cursor)); },
      },
      client);
}

Task<Result<AccountInfo, ProviderError>> account(const ProviderClient& client) {
  return std::visit(
      Overloaded{
          [](const dropbox::DropboxClient& c) { return converted(dropbox::dropbox_account(c)); },
          [](const onedrive::OneDriveClient& c) {
            return converted(onedrive::onedrive_account(c));
          },
          [](const frameio::FrameioClient& c) {
            // For Frame.io the account is the share itself, read by fetch_share. Its result must
            // convert to the same AccountInfo as the other two for the visit to compile.
            return converted(frameio::client::fetch_share(c));
          },
      },
      client);
}

}  // namespace quarlane::remote
