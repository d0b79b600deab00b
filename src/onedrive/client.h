// The Microsoft Graph client record and graph_get: one authorised GET sent by the one
// request driver under the rule its call names (kGraphRetry, as the range downloads: 429
// and 5xx, at most 5 retries, Retry-After seconds else 1..5 s, never above 30 s), its token
// renewed once after a 401, and strict decoding of the answer into a record.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "base/utf8.h"
#include "http/http.h"
#include "platform/endpoints.h"
#include "provider/model/errors.h"
#include "provider/request/retry_rule.h"
#include "provider/request/token_renewal.h"
#include "runtime/sleep.h"

namespace quarlane::onedrive {

using provider::OneDriveError;

struct OneDriveClient {
  std::shared_ptr<http::HttpClient> http;  // shared by copies of the record
  // The access token and its renewal after a 401, shared by copies of the record.
  std::shared_ptr<provider::BearerToken> bearer;
  std::string graph_base;  // GRAPH_BASE
  runtime::Sleeper sleeper = runtime::real_sleeper();

  // Without a renewal a 401 stands.
  static OneDriveClient create(std::string access_token, std::string graph_base,
                               http::ClientOptions http_options = {},
                               provider::TokenRenewal renewal = {});
};

// The rule of Graph's GETs: the signed-in providers' rule.
inline constexpr const provider::RetryRule& kGraphRetry = provider::kSignedInRetry;

// The bearer token goes only to the Graph origin: an address whose scheme, host or port
// differs from the client's GRAPH_BASE is refused (Api) before anything is sent; a text
// that is no absolute address is a Network error, as the HTTP layer would report it.
Result<void, OneDriveError> check_graph_address(const OneDriveClient& client,
                                                const std::string& url);

// A Graph GET that failed: its error, and the status and body of a failing answer (status
// 0 when no answer was judged), for a caller that tells one status apart.
struct GraphFailure {
  OneDriveError error;
  int status = 0;
  std::string body;
};

// One signed GET under `rule`; the answer's status checked (a failing one worded by the
// rule's status_text) and its text returned. The address passes check_graph_address first.
Task<Result<std::string, GraphFailure>> graph_fetch(const OneDriveClient& client, std::string url,
                                                    provider::RetryRule rule);

// graph_fetch with its error alone.
Task<Result<std::string, OneDriveError>> graph_get_text(const OneDriveClient& client,
                                                        std::string url, provider::RetryRule rule);

// The answer's text decoded as T ("malformed Graph response: ..." when it does not decode).
template <class T>
Result<T, OneDriveError> decode_graph_answer(std::string_view text, LoneSurrogates lone) {
  auto record = decode_json_text<T>(text, lone);
  if (!record) return OneDriveError::api("malformed Graph response: " + record.error());
  return std::move(*record);
}

template <class T>
Task<Result<T, OneDriveError>> graph_get(const OneDriveClient& client, std::string url,
                                         provider::RetryRule rule,
                                         LoneSurrogates lone = LoneSurrogates::Refuse) {
  auto text = co_await graph_get_text(client, std::move(url), rule);
  if (!text) co_return text.error();
  co_return decode_graph_answer<T>(*text, lone);
}

namespace client {

// Percent-encodes the UTF-8 bytes of a path for a Graph address: A-Z a-z 0-9 - . / _ ~
// stay, every other byte becomes %XX (upper-case hex).
std::string encode_path(std::string_view path);

// The first children page of a folder (path in working form: "" is the root).
std::string children_url(const std::string& graph_base, std::string_view folder);

}  // namespace client
}  // namespace quarlane::onedrive
