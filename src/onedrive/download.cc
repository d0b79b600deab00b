#include "onedrive/download.h"

#include "provider/model/range_limit.h"

namespace quarlane::onedrive::client {

Task<Result<std::string, OneDriveError>> download_range(const OneDriveClient& client,
                                                        std::string key, std::uint64_t start,
                                                        std::uint64_t end) {
  constexpr int kMaxRetries = 5;
  if (!key.empty() && key.front() != '/') key.insert(key.begin(), '/');
  const std::string url = client.graph_base + "/me/drive/root:" + encode_path(key) + ":/content";
  const std::string range = "bytes=" + std::to_string(start) + "-" + std::to_string(end);

  for (int attempt = 0;; ++attempt) {
    http::Request request;
    request.url = url;
    request.headers.push_back(http::Header{"Authorization", "Bearer " + client.access_token});
    request.headers.push_back(http::Header{"Range", range});
    request.max_body_bytes = provider::range_body_limit(start, end);

    auto result = co_await client.http->send(std::move(request));
    if (!result) co_return fail(provider::client_error_from_http<OneDriveError>(result.error()));
    if (is_retryable_status(result->status) && attempt < kMaxRetries) {
      co_await client.sleeper(graph_retry_wait(*result, attempt));
      continue;
    }
    if (result->is_success()) {
      if (result->status == 200 && start > 0) {
        co_return fail(OneDriveError::api(std::string(kRangeIgnored)));
      }
      co_return std::move(result->body);
    }
    co_return fail(OneDriveError::api("HTTP " + http::status_with_reason(result->status) + ": " +
                                      utf8_lossy(result->body)));
  }
}

}  // namespace quarlane::onedrive::client
