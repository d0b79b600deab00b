#include "dropbox/changes.h"

#include "base/utf8.h"
#include "dropbox/download.h"
#include "provider/request/retry_rule.h"

namespace quarlane::dropbox {

bool decode(const Json& value, CursorResp& out, DecodeError& error) {
  RecordReader reader(value, "CursorResp", {"cursor"});
  reader.required("cursor", out.cursor);
  return reader.finish(error);
}

bool decode(const Json& value, LongpollResp& out, DecodeError& error) {
  RecordReader reader(value, "LongpollResp", {"changes", "backoff"});
  reader.required("changes", out.changes).optional("backoff", out.backoff);
  return reader.finish(error);
}

namespace {

// A 409 whose error tag is "reset": the service's error summary, or the tag itself when
// it gives none. The cursor must then be taken again.
std::optional<std::string> reset_summary(const http::SendResult& sent) {
  if (!sent || sent->status != 409) return std::nullopt;
  auto body = parse_json_strict(utf8_lossy(sent->body));
  if (!body || !body->is_object()) return std::nullopt;
  const auto error = body->find("error");
  if (error == body->end() || !error->is_object()) return std::nullopt;
  const auto tag = error->find(".tag");
  if (tag == error->end() || *tag != "reset") return std::nullopt;
  const auto summary = body->find("error_summary");
  if (summary != body->end() && summary->is_string()) {
    return without_controls(summary->get_ref<const std::string&>());
  }
  return std::string("reset");
}

}  // namespace

namespace client {

Task<Result<std::string, DropboxError>> latest_cursor(const DropboxClient& client, std::string path,
                                                      bool recursive) {
  OrderedJson body = OrderedJson::object();
  body["path"] = normalise_path(std::move(path));
  body["recursive"] = recursive;
  http::Request request;
  request.method = "POST";
  request.url = client.bases.api + "/files/list_folder/get_latest_cursor";
  request.headers.push_back(authorization_header(client.access_token));
  if (auto root = path_root_header(client)) request.headers.push_back(std::move(*root));
  request.headers.push_back(http::Header{"Content-Type", "application/json"});
  request.body = to_json_text(body);

  auto text = read_text_checked(co_await provider::send_under_rule(
      client.http, client.sleeper, provider::kNoRetry, std::move(request)));
  if (!text) co_return fail(std::move(text).error());
  auto decoded = decode_json_text<CursorResp>(*text);
  if (!decoded) co_return fail(DropboxError::api("malformed cursor response: " + decoded.error()));
  co_return std::move(decoded->cursor);
}

http::Request longpoll_request(const DropboxClient& client, std::string cursor) {
  OrderedJson body = OrderedJson::object();
  body["cursor"] = std::move(cursor);
  body["timeout"] = 30;
  http::Request request;
  request.method = "POST";
  request.url = client.bases.notify + "/files/list_folder/longpoll";
  request.headers.push_back(http::Header{"Content-Type", "application/json"});
  request.body = to_json_text(body);
  request.read_timeout = kLongpollReadTimeout;
  return request;
}

Task<Result<LongpollResp, DropboxError>> longpoll(const DropboxClient& client, std::string cursor) {
  const auto sent = co_await provider::send_under_rule(
      client.http, client.sleeper, provider::kNoRetry, longpoll_request(client, std::move(cursor)));
  if (auto reset = reset_summary(sent)) {
    co_return fail(DropboxError::api("change cursor reset: " + *reset));
  }
  auto text = read_text_checked(sent);
  if (!text) co_return fail(std::move(text).error());
  auto decoded = decode_json_text<LongpollResp>(*text);
  if (!decoded)
    co_return fail(DropboxError::api("malformed longpoll response: " + decoded.error()));
  co_return *decoded;
}

}  // namespace client
}  // namespace quarlane::dropbox
