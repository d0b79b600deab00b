#include "onedrive/download.h"

#include <utility>

#include "provider/download/memory_sink.h"
#include "provider/download/range_context.h"
#include "provider/download/range_sink.h"
#include "provider/download/ranged_download.h"

namespace quarlane::onedrive::client {
namespace {

Task<Result<http::Request, OneDriveError>> range_request(std::string url, http::Header range) {
  http::Request request;
  request.url = std::move(url);
  request.headers.push_back(std::move(range));
  co_return request;
}

}  // namespace

Task<Result<std::uint64_t, OneDriveError>> download_range(const OneDriveClient& client,
                                                          std::string key, std::uint64_t start,
                                                          std::uint64_t end,
                                                          provider::RangeSink sink,
                                                          provider::RangeContext context) {
  if (!key.empty() && key.front() != '/') key.insert(key.begin(), '/');
  provider::RangeRequest<OneDriveError> request;
  request.http = client.http;
  request.sleeper = client.sleeper;
  request.bearer = client.bearer;
  request.build = [url = client.graph_base + "/me/drive/root:" + encode_path(key) + ":/content"](
                      http::Header range) { return range_request(url, std::move(range)); };
  return provider::fetch_range(std::move(request), provider::kSignedInRetry, start, end,
                               std::move(sink), std::move(context));
}

Task<Result<std::string, OneDriveError>> download_range(const OneDriveClient& client,
                                                        std::string key, std::uint64_t start,
                                                        std::uint64_t end) {
  auto body = std::make_shared<std::string>();
  return provider::whole_body(
      download_range(client, std::move(key), start, end, provider::memory_sink(body)), body);
}

}  // namespace quarlane::onedrive::client
