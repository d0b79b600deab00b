#include "dropbox/client.h"

#include "base/json.h"
#include "base/utf8.h"

namespace quarlane::dropbox {

DropboxBases DropboxBases::from(const platform::Endpoints& endpoints) {
  return DropboxBases{endpoints.get(platform::kDropboxApiBase),
                      endpoints.get(platform::kDropboxContentBase),
                      endpoints.get(platform::kDropboxNotifyBase)};
}

DropboxClient DropboxClient::create(std::string access_token, DropboxBases bases,
                                    http::ClientOptions http_options) {
  DropboxClient c;
  c.http = http::HttpClient::create(std::move(http_options));
  c.access_token = std::move(access_token);
  c.bases = std::move(bases);
  return c;
}

http::Header authorization_header(const std::string& access_token) {
  return http::Header{"Authorization", "Bearer " + access_token};
}

http::Header api_arg_header(const OrderedJson& arg) {
  const std::string text = to_json_text(arg);
  std::string out;
  out.reserve(text.size());
  const auto escape = [&out](std::uint32_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
  };
  // The writer's text is well-formed UTF-8 and escapes what JSON itself requires; only
  // the characters from U+007F up remain to be escaped.
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x7F) {
      out.push_back(text[i++]);
      continue;
    }
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length;
    if (code > 0xFFFF) {
      code -= 0x10000;
      escape(0xD800 + (code >> 10));
      escape(0xDC00 + (code & 0x3FF));
    } else {
      escape(code);
    }
  }
  return http::Header{"Dropbox-API-Arg", std::move(out)};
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
