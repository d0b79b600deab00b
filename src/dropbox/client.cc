#include "dropbox/client.h"

#include "base/json.h"
#include "base/utf8.h"

namespace quarlane::dropbox {

DropboxBases DropboxBases::from(const platform::Endpoints& endpoints) {
  return DropboxBases{endpoints.get(platform::kDropboxApiBase),
                      endpoints.get(platform::kDropboxContentBase),
                      endpoints.get(platform::kDropboxNotifyBase)};
}

DropboxClient DropboxClient::create(std::string access_token, DropboxBases bases) {
  DropboxClient c;
  c.http = http::HttpClient::create();
  c.access_token = std::move(access_token);
  c.bases = std::move(bases);
  return c;
}

http::Header authorization_header(const std::string& access_token) {
  return http::Header{"Authorization", "Bearer " + access_token};
}

std::optional<http::Header> path_root_header(const DropboxClient& client) {
  if (!client.root_namespace_id) return std::nullopt;
  OrderedJson root = OrderedJson::object();
  root[".tag"] = "root";
  root["root"] = *client.root_namespace_id;
  return http::Header{"Dropbox-API-Path-Root", to_json_text(root)};
}

namespace client {

Result<std::string, DropboxError> read_text_checked(const http::SendResult& result) {
  if (!result) return provider::client_error_from_http<DropboxError>(result.error());
  const http::Response& response = *result;
  std::string text = utf8_lossy(response.body);
  if (!response.is_success()) {
    return DropboxError::api("HTTP " + http::status_with_reason(response.status) + ": " + text);
  }
  return text;
}

}  // namespace client
}  // namespace quarlane::dropbox
