#include "onedrive/client.h"

namespace quarlane::onedrive {

OneDriveClient OneDriveClient::create(std::string access_token, std::string graph_base) {
  OneDriveClient c;
  c.http = http::HttpClient::create();
  c.access_token = std::move(access_token);
  c.graph_base = std::move(graph_base);
  return c;
}

bool is_retryable_status(int status) { return status == 429 || (status >= 500 && status <= 599); }

std::chrono::seconds graph_retry_wait(const http::Response& response, int attempt) {
  const std::uint64_t wait =
      http::retry_after_secs(response).value_or(static_cast<std::uint64_t>(attempt) + 1);
  return std::chrono::seconds(std::min<std::uint64_t>(wait, 30));
}

Task<Result<std::string, OneDriveError>> graph_get_text(const OneDriveClient& client,
                                                        std::string url) {
  constexpr int kMaxRetries = 5;
  for (int attempt = 0;; ++attempt) {
    http::Request request;
    request.url = url;
    request.headers.push_back(http::Header{"Authorization", "Bearer " + client.access_token});
    auto result = co_await client.http->send(std::move(request));
    if (!result) co_return provider::client_error_from_http<OneDriveError>(result.error());
    if (is_retryable_status(result->status) && attempt < kMaxRetries) {
      co_await client.sleeper(graph_retry_wait(*result, attempt));
      continue;
    }
    std::string text = utf8_lossy(result->body);
    if (!result->is_success()) {
      co_return OneDriveError::api("HTTP " + http::status_with_reason(result->status) + ": " +
                                   text);
    }
    co_return text;
  }
}

}  // namespace quarlane::onedrive
