// The Dropbox client record and the rules every Dropbox request follows: bearer
// authorisation, the path-root header on requests about the user's files, and the status
// check of API answers.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "http/http.h"
#include "platform/endpoints.h"
#include "provider/model/errors.h"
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
  std::string access_token;
  std::optional<std::string> root_namespace_id;
  DropboxBases bases;
  runtime::Sleeper sleeper = runtime::real_sleeper();

  // A client with a fresh HTTP client and no root namespace id.
  static DropboxClient create(std::string access_token, DropboxBases bases,
                              http::ClientOptions http_options = {});
};

http::Header authorization_header(const std::string& access_token);

// The Dropbox-API-Arg header: `arg` as compact JSON that is safe in an HTTP header, every
// character from U+007F up written as a \uXXXX escape (a surrogate pair above U+FFFF).
http::Header api_arg_header(const OrderedJson& arg);

// {".tag":"root","root":"<id>"} when the client knows its root namespace id.
std::optional<http::Header> path_root_header(const DropboxClient& client);

namespace client {

// The check of every Dropbox API answer: the body as text (ill-formed UTF-8 replaced), or
// Api "HTTP <status> <reason>: <whole body>" for a status outside 200..299, or Network
// when the exchange itself failed.
Result<std::string, DropboxError> read_text_checked(const http::SendResult& result);

}  // namespace client
}  // namespace quarlane::dropbox
