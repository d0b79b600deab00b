// Ranged downloads of Frame.io assets: the service hands out a signed storage address per
// asset, cached per client; the bytes come from plain ranged GETs carrying only `Range`.
// At most five attempts with waits of 200 to 1000 ms; only failures that can pass are
// retried, a 206 naming other bytes and a body of another length among them. Only http
// and https addresses are ever requested.
#include <algorithm>
#include <chrono>
#include <memory>

#include "base/utf8.h"
#include "frameio/client.h"
#include "frameio/share_link.h"
#include "provider/download/memory_sink.h"
#include "provider/download/range_context.h"
#include "provider/download/range_sink.h"
#include "provider/download/ranged_download.h"

namespace quarlane::frameio::client {
namespace {

constexpr std::string_view kGetAssetsForDownload =
    "query GetAssetsForDownload($assetIds:[ID!]!){ assets(assetIds:$assetIds){ id __typename "
    "name assetType status ... on VideoAsset { media{ original{ downloadUrl filesizeInBytes } } "
    "} ... on ImageAsset { media{ original{ downloadUrl filesizeInBytes } } } ... on AudioAsset "
    "{ media{ original{ downloadUrl filesizeInBytes } } } ... on DocumentAsset { media{ "
    "original{ downloadUrl filesizeInBytes } } } ... on FolderAsset { itemCount } } }";

// Answers that can pass: asked again without reading their bodies.
bool is_retryable_status(int status) {
  return status == 403 || status == 429 || (status >= 500 && status <= 599);
}

// min(200 × k, 1800) + 200 ms after the failure k, counted from 0.
std::chrono::milliseconds retry_wait(const http::Response*, int k) {
  return std::chrono::milliseconds(std::min(200 * k, 1800) + 200);
}

std::string status_text(int status, std::string_view body) {
  if (status == 403) return "signed URL expired (403)";
  if (is_retryable_status(status)) return provider::status_line(status);
  return provider::status_with_short_body(status, body);
}

constexpr provider::RetryRule kRangeRetry{
    .attempts = 5,
    .retry_status = is_retryable_status,
    .wait = retry_wait,
    .status_text = status_text,
    .judges_last_answer = false,
    .retries_unreachable = true,
    .retries_wrong_length = true,
};

// One attempt's GET from the asset's signed address, which `used` keeps for a 403 to drop.
Task<Result<http::Request, FrameioError>> range_request(const FrameioClient& client,
                                                        std::string asset_id,
                                                        std::shared_ptr<std::string> used,
                                                        http::Header range) {
  auto address = co_await signed_download_url(client, std::move(asset_id));
  if (!address) co_return std::move(address).error();
  *used = *address;
  http::Request request;
  request.url = std::move(*address);
  request.headers = {std::move(range)};
  co_return request;
}

// A 403 means the signed address expired: it leaves the cache unless another replaced it.
Task<void> drop_expired(const FrameioClient& client, std::string asset_id,
                        std::shared_ptr<std::string> used, int status) {
  if (status != 403) co_return;
  auto cache = co_await client.url_cache->lock();
  if (const auto it = cache->find(asset_id); it != cache->end() && it->second == *used) {
    cache->erase(it);
  }
}

}  // namespace

Task<Result<std::string, FrameioError>> signed_download_url(const FrameioClient& client,
                                                            std::string asset_id) {
  {
    auto cache = co_await client.url_cache->lock();
    if (const auto it = cache->find(asset_id); it != cache->end()) co_return it->second;
  }

  Json variables = Json::object();
  variables["assetIds"] = Json::array({asset_id});
  auto data = co_await graphql_request(client, "GetAssetsForDownload", kGetAssetsForDownload,
                                       std::move(variables), kGraphqlRule);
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
  // Share links have no token: the context's renewal is never used.
  auto used = std::make_shared<std::string>();
  provider::RangeRequest<FrameioError> request;
  request.http = client.http;
  request.sleeper = client.sleeper;
  request.build = [&client, asset_id, used](http::Header range) {
    return range_request(client, asset_id, used, std::move(range));
  };
  request.on_retry_status = [&client, asset_id, used](int status) {
    return drop_expired(client, asset_id, used, status);
  };
  co_return co_await provider::fetch_range(std::move(request), kRangeRetry, start, end,
                                           std::move(sink), std::move(context));
}

Task<Result<std::string, FrameioError>> download_range(const FrameioClient& client,
                                                       std::string asset_id, std::uint64_t start,
                                                       std::uint64_t end) {
  auto body = std::make_shared<std::string>();
  return provider::whole_body(
      download_range(client, std::move(asset_id), start, end, provider::memory_sink(body)), body);
}

}  // namespace quarlane::frameio::client
