// Ranged downloads of Frame.io assets: the service hands out a signed storage address per
// asset, cached per client; the bytes come from plain ranged GETs carrying only `Range`.
// At most five attempts with waits of 200 to 1000 ms; only failures that can pass are
// retried, a 206 naming other bytes among them. Only http and https addresses are ever
// requested.
#include <algorithm>
#include <chrono>
#include <memory>

#include "base/utf8.h"
#include "frameio/client.h"
#include "frameio/share_link.h"
#include "provider/model/content_range.h"

namespace quarlane::frameio::client {
namespace {

constexpr std::string_view kGetAssetsForDownload =
    "query GetAssetsForDownload($assetIds:[ID!]!){ assets(assetIds:$assetIds){ id __typename "
    "name assetType status ... on VideoAsset { media{ original{ downloadUrl filesizeInBytes } } "
    "} ... on ImageAsset { media{ original{ downloadUrl filesizeInBytes } } } ... on AudioAsset "
    "{ media{ original{ downloadUrl filesizeInBytes } } } ... on DocumentAsset { media{ "
    "original{ downloadUrl filesizeInBytes } } } ... on FolderAsset { itemCount } } }";

constexpr int kMaxAttempts = 5;

// Answers that can pass: retried without reading their bodies.
bool is_retryable_status(int status) {
  return status == 403 || status == 429 || (status >= 500 && status <= 599);
}

const Json* member(const Json* value, const char* key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

FrameioError short_read(std::uint64_t received, std::uint64_t expected) {
  return FrameioError::api("short range read: " + std::to_string(received) + " of " +
                           std::to_string(expected) + " bytes");
}

// One attempt's GET: only `Range`; a 2xx body goes to the sink, 403, 429, 5xx and a 200
// that is not the whole file (`whole` false) are not read.
http::Request range_request(const std::string& address, std::uint64_t start, std::uint64_t end,
                            bool whole, const provider::RangeSink& sink,
                            std::shared_ptr<std::uint64_t> received) {
  http::Request request;
  request.url = address;
  request.headers = {{"Range", "bytes=" + std::to_string(start) + "-" + std::to_string(end)}};
  request.max_body_bytes = provider::range_body_limit(start, end);
  request.pausing_sink = provider::attempt_sink(sink, std::move(received));
  request.body_use = [whole](int status) {
    if (is_retryable_status(status)) return http::BodyUse::Skip;
    if (status == 200 && !whole) return http::BodyUse::Skip;
    return status >= 200 && status <= 299 ? http::BodyUse::Sink : http::BodyUse::Keep;
  };
  return request;
}

}  // namespace

Task<void> retry_delay(const FrameioClient& client, int k) {
  const auto wait = std::chrono::milliseconds(std::min(200 * k, 1800) + 200);
  co_await client.sleeper(wait);
}

Task<Result<std::string, FrameioError>> signed_download_url(const FrameioClient& client,
                                                            std::string asset_id) {
  {
    auto cache = co_await client.url_cache->lock();
    if (const auto it = cache->find(asset_id); it != cache->end()) co_return it->second;
  }

  Json variables = Json::object();
  variables["assetIds"] = Json::array({asset_id});
  auto data = co_await graphql_request(client, "GetAssetsForDownload", kGetAssetsForDownload,
                                       std::move(variables));
  if (!data) co_return std::move(data).error();
  const Json* assets = member(&*data, "assets");
  const Json* first =
      assets != nullptr && assets->is_array() && !assets->empty() ? &assets->front() : nullptr;
  const Json* url = member(member(member(first, "media"), "original"), "downloadUrl");
  if (url == nullptr || !url->is_string()) {
    co_return FrameioError::api("no download URL for asset " + asset_id);
  }
  std::string address = url->get<std::string>();
  // The address comes from outside: anything but http or https is refused, not stored.
  if (!is_http_address(address)) {
    co_return FrameioError::api("download URL for asset " + asset_id +
                                " is not an http or https address");
  }

  auto cache = co_await client.url_cache->lock();
  (*cache)[asset_id] = address;
  co_return address;
}

Task<Result<std::uint64_t, FrameioError>> download_range(const FrameioClient& client,
                                                         std::string asset_id, std::uint64_t start,
                                                         std::uint64_t end,
                                                         provider::RangeSink sink,
                                                         provider::RangeContext context) {
  if (end < start) {
    co_return FrameioError::api("invalid byte range " + std::to_string(start) + "-" +
                                std::to_string(end));
  }
  const std::uint64_t expected = end - start + 1;
  // A 200 ignored the Range: its body is the whole file, which only the whole file's range is.
  const bool whole = provider::whole_file_is_range(start, end, context.file_size);
  std::optional<FrameioError> last;

  for (int k = 0; k < kMaxAttempts; ++k) {
    auto address = co_await signed_download_url(client, asset_id);
    if (!address) co_return std::move(address).error();

    auto received = std::make_shared<std::uint64_t>(0);
    auto request = range_request(*address, start, end, whole, sink, received);
    request.start_gate = context.start_gate;
    auto sent = co_await client.http->send(std::move(request));

    if (!sent) {
      const http::HttpError& error = sent.error();
      if (const auto status = provider::failing_status_of(error)) {
        co_return FrameioError::api("HTTP " + http::status_with_reason(*status) + ": ");
      }
      if (error.kind == http::ErrorKind::Cancelled) co_return FrameioError::cancelled();
      if (error.kind == http::ErrorKind::BodyTooLarge && error.status == 206) {
        // Far longer than the range: the wrong length, cut off before it is all read.
        last = short_read(*received, expected);
      } else if (error.kind == http::ErrorKind::Timeout || error.kind == http::ErrorKind::Connect) {
        last = FrameioError::network(error.message);
      } else {
        co_return FrameioError::network(error.message);
      }
      co_await retry_delay(client, k);
      continue;
    }

    const int status = sent->status;
    if (status == 403) {
      {
        auto cache = co_await client.url_cache->lock();
        if (const auto it = cache->find(asset_id); it != cache->end() && it->second == *address) {
          cache->erase(it);
        }
      }
      last = FrameioError::api("signed URL expired (403)");
      co_await retry_delay(client, k);
      continue;
    }
    if (status == 429 || (status >= 500 && status <= 599)) {
      last = FrameioError::api("HTTP " + http::status_with_reason(status));
      co_await retry_delay(client, k);
      continue;
    }
    if (status < 200 || status > 299) {
      co_return FrameioError::api("HTTP " + http::status_with_reason(status) + ": " +
                                  http::truncate_body(utf8_lossy(sent->body)));
    }
    if (status == 200 && !whole) co_return FrameioError::api(std::string(provider::kRangeIgnored));
    if (status == 206) {
      if (auto fault = provider::content_range_fault(*sent, start, end, context.file_size)) {
        if (!fault->retry) co_return FrameioError::api(std::move(fault->text));
        last = FrameioError::api(std::move(fault->text));
        co_await retry_delay(client, k);
        continue;
      }
    }
    if (status == 206 && *received != expected) {
      last = short_read(*received, expected);
      co_await retry_delay(client, k);
      continue;
    }
    co_return *received;
  }
  co_return std::move(*last);
}

Task<Result<std::string, FrameioError>> download_range(const FrameioClient& client,
                                                       std::string asset_id, std::uint64_t start,
                                                       std::uint64_t end) {
  auto body = std::make_shared<std::string>();
  return provider::whole_body(
      download_range(client, std::move(asset_id), start, end, provider::memory_sink(body)), body);
}

}  // namespace quarlane::frameio::client
