// The Dropbox client record and the rules every Dropbox request follows: bearer
// authorisation, the path-root header on requests about the user's files, and the status
// check of API answers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "http/http.h"
#include "platform/endpoints.h"
#include "provider/model/errors.h"
#include "provider/request/retry_rule.h"
#include "provider/request/token_renewal.h"
#include "runtime/asio.h"
#include "runtime/sleep.h"

namespace quarlane::dropbox {

using provider::DropboxError;

struct DropboxBases {
  std::string api;      // DROPBOX_API_BASE
  std::string content;  // DROPBOX_CONTENT_BASE
  std::string notify;   // DROPBOX_NOTIFY_BASE
  static DropboxBases from(const platform::Endpoints& endpoints);
};

struct DropboxClient {
  std::shared_ptr<http::HttpClient> http;  // shared by copies of the record
  // The access token and its renewal after a 401, shared by copies of the record.
  std::shared_ptr<provider::BearerToken> bearer;
  std::optional<std::string> root_namespace_id;
  DropboxBases bases;
  runtime::Sleeper sleeper = runtime::real_sleeper();
  // Keeps the root namespace id the service answered in place of the client's (a 422
  // invalid_root: the account joined or left a team space) where the next session finds it.
  // Empty: nowhere but the one request sent again with it.
  std::function<Task<void>(std::string root_namespace_id)> keep_root;

  // A client with a fresh HTTP client of those settings and no root namespace id; without
  // a renewal a 401 stands.
  static DropboxClient create(std::string access_token, DropboxBases bases,
                              http::ClientOptions http_options = {},
                              provider::TokenRenewal renewal = {});
};

// The Dropbox-API-Arg header: `arg` as compact JSON that is safe in an HTTP header, every
// character from U+007F up written as a \uXXXX escape (a surrogate pair above U+FFFF).
http::Header api_arg_header(const OrderedJson& arg);

// {".tag":"root","root":"<id>"} when the client knows its root namespace id.
std::optional<http::Header> path_root_header(const DropboxClient& client);

namespace client {

// The rule of the Dropbox API calls (listings, cursors, the account): the signed-in
// providers' rule, 429 and 5xx asked again after Retry-After (at most 30 s) or 1..5 s.
inline constexpr const provider::RetryRule& kApiRetry = provider::kSignedInRetry;

// One Dropbox API call to `operation` on the API endpoint: signed with the client's token
// (renewed once after a 401), the path root when `rooted` and known, under kApiRetry. A
// 422 invalid_root carrying the account's new root info is sent once more with that root,
// which the client's keep_root keeps.
Task<Result<http::Response, DropboxError>> api_call(const DropboxClient& client,
                                                    const std::string& operation,
                                                    std::optional<std::string> json_body,
                                                    bool rooted);

// The check of every Dropbox API answer: the body as text (ill-formed UTF-8 replaced), or
// Api "HTTP <status> <reason>: <whole body>" for a status outside 200..299, or the error of
// the call itself.
Result<std::string, DropboxError> read_text_checked(Result<http::Response, DropboxError> sent);

// The new root namespace id a 422 invalid_root answer carries ({"error": {".tag":
// "invalid_root", "invalid_root": {".tag": ..., "root_namespace_id": ...}}}); nothing for
// any other answer.
std::optional<std::string> invalid_root_namespace(const http::Response& answer);

}  // namespace client
}  // namespace quarlane::dropbox
