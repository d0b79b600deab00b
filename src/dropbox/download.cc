#include "dropbox/download.h"

#include <algorithm>
#include <chrono>

#include "base/json.h"
#include "base/utf8.h"
#include "provider/model/content_range.h"
#include "provider/model/range_limit.h"

namespace quarlane::dropbox::client {
namespace {

constexpr int kMaxRetries = 5;

bool is_retryable_status(int status) { return status == 429 || (status >= 500 && status <= 599); }

std::chrono::seconds retry_wait(const http::Response& response, int attempt) {
  const std::uint64_t wait =
      http::retry_after_secs(response).value_or(static_cast<std::uint64_t>(attempt) + 1);
  return std::chrono::seconds(std::min<std::uint64_t>(wait, 30));
}

}  // namespace

std::string normalise_path(std::string path) {
  if (path.empty() || path.front() == '/') return path;
  return "/" + path;
}

Task<Result<std::uint64_t, DropboxError>> download_range(const DropboxClient& client,
                                                         std::string key, std::uint64_t start,
                                                         std::uint64_t end,
                                                         provider::RangeSink sink,
                                                         provider::RangeContext context) {
  OrderedJson arg = OrderedJson::object();
  arg["path"] = normalise_path(std::move(key));
  const std::string arg_text = to_json_text(arg);
  const std::string range = "bytes=" + std::to_string(start) + "-" + std::to_string(end);
  const std::string url = client.bases.content + "/files/download";
  std::optional<std::string> renewed;  // the token of the one resend after a 401
  // A 200 ignored the Range: its body is the whole file, which only the whole file's range is.
  const bool whole = provider::whole_file_is_range(start, end, context.file_size);

  for (int attempt = 0;;) {
    const bool may_retry = attempt < kMaxRetries;
    const std::string& token = renewed ? *renewed : client.access_token;
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers.push_back(authorization_header(token));
    request.headers.push_back(http::Header{"Dropbox-API-Arg", arg_text});
    request.headers.push_back(http::Header{"Range", range});
    if (auto root = path_root_header(client)) request.headers.push_back(std::move(*root));
    request.max_body_bytes = provider::range_body_limit(start, end);
    auto received = std::make_shared<std::uint64_t>(0);
    request.pausing_sink = provider::attempt_sink(sink, received);
    request.start_gate = context.start_gate;
    request.body_use = [may_retry, whole](int status) {
      if (is_retryable_status(status) && may_retry) return http::BodyUse::Skip;
      if (status == 200 && !whole) return http::BodyUse::Skip;
      return status >= 200 && status <= 299 ? http::BodyUse::Sink : http::BodyUse::Keep;
    };

    auto result = co_await client.http->send(std::move(request));
    if (!result) {
      if (const auto status = provider::failing_status_of(result.error())) {
        co_return fail(DropboxError::api("HTTP " + http::status_with_reason(*status) + ": "));
      }
      co_return fail(provider::client_error_from_http<DropboxError>(result.error()));
    }
    if (is_retryable_status(result->status) && may_retry) {
      co_await client.sleeper(retry_wait(*result, attempt++));
      continue;
    }
    if (result->status == 401 && !renewed && context.renew_token) {
      auto fresh = co_await context.renew_token(token);
      if (!fresh && provider::cancelled(co_await asio::this_coro::cancellation_state)) {
        co_return fail(DropboxError::cancelled());
      }
      if (!fresh) co_return fail(DropboxError::api(std::move(fresh).error()));
      renewed = std::move(*fresh);
      continue;
    }
    if (result->status == 206) {
      if (auto fault = provider::content_range_fault(*result, start, end, context.file_size)) {
        if (fault->retry && may_retry) {
          co_await client.sleeper(retry_wait(*result, attempt++));
          continue;
        }
        co_return fail(DropboxError::api(std::move(fault->text)));
      }
    }
    if (result->status == 200 && !whole) {
      co_return fail(DropboxError::api(std::string(provider::kRangeIgnored)));
    }
    if (result->is_success()) co_return *received;
    co_return fail(DropboxError::api("HTTP " + http::status_with_reason(result->status) + ": " +
                                     utf8_lossy(result->body)));
  }
}

Task<Result<std::string, DropboxError>> download_range(const DropboxClient& client, std::string key,
                                                       std::uint64_t start, std::uint64_t end) {
  auto body = std::make_shared<std::string>();
  return provider::whole_body(
      download_range(client, std::move(key), start, end, provider::memory_sink(body)), body);
}

}  // namespace quarlane::dropbox::client
