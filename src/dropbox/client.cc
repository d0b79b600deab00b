#include "dropbox/client.h"

#include "base/json.h"
#include "base/utf8.h"
#include "provider/request/send_under_rule.h"

namespace quarlane::dropbox {

DropboxBases DropboxBases::from(const platform::Endpoints& endpoints) {
  return DropboxBases{endpoints.get(platform::kDropboxApiBase),
                      endpoints.get(platform::kDropboxContentBase),
                      endpoints.get(platform::kDropboxNotifyBase)};
}

DropboxClient DropboxClient::create(std::string access_token, DropboxBases bases,
                                    http::ClientOptions http_options,
                                    provider::TokenRenewal renewal) {
  DropboxClient c;
  c.http = http::HttpClient::create(std::move(http_options));
  c.bearer = std::make_shared<provider::BearerToken>(std::move(access_token), std::move(renewal));
  c.bases = std::move(bases);
  return c;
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

namespace {

http::Header root_header(const std::string& root_namespace_id) {
  OrderedJson root = OrderedJson::object();
  root[".tag"] = "root";
  root["root"] = root_namespace_id;
  return http::Header{"Dropbox-API-Path-Root", to_json_text(root)};
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A 422 invalid_root: the new root goes to the client's keeper, and the request is sent
// again with it.
Task<std::optional<http::Header>> mend_root(std::function<Task<void>(std::string)> keep_root,
                                            std::optional<std::string> root) {
  if (!root) co_return std::nullopt;
  if (keep_root) co_await keep_root(*root);
  co_return root_header(*root);
}

}  // namespace

std::optional<http::Header> path_root_header(const DropboxClient& client) {
  if (!client.root_namespace_id) return std::nullopt;
  return root_header(*client.root_namespace_id);
}

namespace client {

Task<Result<http::Response, DropboxError>> api_call(const DropboxClient& client,
                                                    const std::string& operation,
                                                    std::optional<std::string> json_body,
                                                    bool rooted) {
  http::Request request;
  request.method = "POST";
  request.url = client.bases.api + operation;
  if (rooted) {
    if (auto root = path_root_header(client)) request.headers.push_back(std::move(*root));
  }
  if (json_body) {
    request.headers.push_back(http::Header{"Content-Type", "application/json"});
    request.body = std::move(*json_body);
  }
  auto call = provider::signed_call<DropboxError>(client.http, client.sleeper, client.bearer,
                                                  std::move(request));
  if (rooted && client.root_namespace_id) {
    // Dropbox's path-root modes: the "root" mode answers 422 invalid_root, carrying the
    // account's latest root info, once the account's root namespace changed (it joined or
    // left a team space); the app is to take the new root and send again.
    call.mend = [keep_root = client.keep_root](const http::Response& answer) {
      return mend_root(keep_root, invalid_root_namespace(answer));
    };
  }
  return provider::send_under_rule(std::move(call), kApiRetry);
}

Result<std::string, DropboxError> read_text_checked(Result<http::Response, DropboxError> sent) {
  return provider::answer_text(std::move(sent), kApiRetry);
}

std::optional<std::string> invalid_root_namespace(const http::Response& answer) {
  if (answer.status != 422) return std::nullopt;
  auto body = parse_json_strict(utf8_lossy(answer.body));
  if (!body) return std::nullopt;
  const Json* error = member(*body, "error");
  const Json* tag = error != nullptr ? member(*error, ".tag") : nullptr;
  if (tag == nullptr || *tag != "invalid_root") return std::nullopt;
  // A union member whose value is a struct with subtypes (RootInfo) is nested under its tag.
  const Json* info = member(*error, "invalid_root");
  const Json* root = info != nullptr ? member(*info, "root_namespace_id") : nullptr;
  if (root == nullptr || !root->is_string() || root->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return root->get<std::string>();
}

}  // namespace client
}  // namespace quarlane::dropbox
