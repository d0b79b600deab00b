// Dispatch of the provider-independent operations over the client's variant; each branch
// awaits the provider's own code and converts its error, keeping the inner text.
#include "provider/operations.h"

#include "dropbox/download.h"
#include "dropbox/listing.h"
#include "onedrive/download.h"
#include "onedrive/listing.h"

namespace quarlane::provider {
namespace {

template <class T, class E>
Result<T, ProviderError> convert(Result<T, E> result) {
  if (!result) return fail(to_provider_error(std::move(result).error()));
  return std::move(*result);
}

}  // namespace

Task<Result<std::vector<RemoteEntry>, ProviderError>> list_folder(const ProviderClient& client,
                                                                  std::string path,
                                                                  bool recursive) {
  if (const auto* dropbox = std::get_if<dropbox::DropboxClient>(&client)) {
    co_return convert(co_await dropbox::client::list_folder(*dropbox, std::move(path), recursive));
  }
  if (const auto* onedrive = std::get_if<onedrive::OneDriveClient>(&client)) {
    co_return convert(
        co_await onedrive::client::list_folder(*onedrive, std::move(path), recursive));
  }
  // Frame.io: frameio::client::list_folder.
  co_return fail(ProviderError::api("not available in this build"));
}

Task<Result<std::string, ProviderError>> download_range(const ProviderClient& client,
                                                        std::string key, std::uint64_t start,
                                                        std::uint64_t end) {
  if (const auto* dropbox = std::get_if<dropbox::DropboxClient>(&client)) {
    co_return convert(
        co_await dropbox::client::download_range(*dropbox, std::move(key), start, end));
  }
  if (const auto* onedrive = std::get_if<onedrive::OneDriveClient>(&client)) {
    co_return convert(
        co_await onedrive::client::download_range(*onedrive, std::move(key), start, end));
  }
  // Frame.io: frameio::client::download_range.
  co_return fail(ProviderError::api("not available in this build"));
}

}  // namespace quarlane::provider
