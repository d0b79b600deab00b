#include "dropbox/changes.h"

#include "base/utf8.h"
#include "dropbox/download.h"
#include "provider/request/send_under_rule.h"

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

// The long poll's rule: 5xx asked again as the API calls' are. A 429 is no failure but the
// poll's answer: Dropbox documents 429 as transient, to be asked again only after its
// Retry-After, so the caller is told that wait as the poll's backoff.
constexpr provider::RetryRule kLongpollRetry{
    .attempts = client::kApiRetry.attempts,
    .retry_status = provider::is_server_error,
    .wait = client::kApiRetry.wait,
    .status_text = client::kApiRetry.status_text,
};

// A 409 whose error tag is "reset": the service's error summary, or the tag itself when
// it gives none. The cursor must then be taken again.
std::optional<std::string> reset_summary(const Result<http::Response, DropboxError>& sent) {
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
  auto text = read_text_checked(
      co_await api_call(client, "/files/list_folder/get_latest_cursor", to_json_text(body), true));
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
  auto sent = co_await provider::send_under_rule(
      provider::plain_call<DropboxError>(client.http, client.sleeper,
                                         longpoll_request(client, std::move(cursor))),
      kLongpollRetry);
  if (auto reset = reset_summary(sent)) {
    co_return fail(DropboxError::api("change cursor reset: " + *reset));
  }
  if (sent && sent->status == 429) {
    // The service's Retry-After as it is: the caller waits, not this request.
    const auto wait =
        std::chrono::duration_cast<std::chrono::seconds>(kLongpollRetry.wait(&*sent, 0));
    co_return LongpollResp{
        false, http::retry_after_secs(*sent).value_or(static_cast<std::uint64_t>(wait.count()))};
  }
  auto text = provider::answer_text(std::move(sent), kLongpollRetry);
  if (!text) co_return fail(std::move(text).error());
  auto decoded = decode_json_text<LongpollResp>(*text);
  if (!decoded)
    co_return fail(DropboxError::api("malformed longpoll response: " + decoded.error()));
  co_return *decoded;
}

}  // namespace client
}  // namespace quarlane::dropbox
