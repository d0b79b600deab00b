#include "onedrive/changes.h"

#include <string_view>
#include <unordered_set>

#include "base/utf8.h"
#include "http/http.h"

namespace quarlane::onedrive {

bool decode(const Json& value, ItemCount& out, DecodeError& error) {
  if (!value.is_array()) {
    error = {invalid_type(value, "a sequence"), {}};
    return false;
  }
  out.count = value.size();
  return true;
}

bool decode(const Json& value, DeltaResp& out, DecodeError& error) {
  std::optional<ItemCount> items;
  RecordReader reader(value, "DeltaResp", {"value", "@odata.nextLink", "@odata.deltaLink"});
  reader.optional("value", items)
      .optional("@odata.nextLink", out.next_link)
      .optional("@odata.deltaLink", out.delta_link);
  out.value = items.value_or(ItemCount{});
  return reader.finish(error);
}

namespace {

// A next link answered again would lead round the same pages for ever.
OneDriveError repeated_link() {
  return OneDriveError::api("delta answered a next link already followed");
}

// The most specific code of a Graph error answer ({"error": {"code": ..., "innerError":
// {"code": ...}}}), without control characters; else the status with its reason.
std::string reset_detail(int status, std::string_view body) {
  std::string code;
  if (auto parsed = parse_json_strict(body); parsed) {
    const Json* level = member(&*parsed, "error");
    for (int depth = 0; level != nullptr && depth < 8; ++depth) {
      if (const Json* c = member(level, "code"); c != nullptr && c->is_string()) {
        code = c->get<std::string>();
      }
      const Json* inner = member(level, "innerError");
      level = inner != nullptr ? inner : member(level, "innererror");
    }
  }
  code = without_controls(code);
  return code.empty() ? "HTTP " + http::status_with_reason(status) : code;
}

}  // namespace

namespace client {

Task<Result<std::string, OneDriveError>> latest_delta_link(const OneDriveClient& client) {
  // token=latest: Graph answers at once with no items and the delta link of this moment.
  std::string url = client.graph_base + "/me/drive/root/delta?$select=id&token=latest";
  std::unordered_set<std::string> followed;
  for (;;) {
    auto page = co_await graph_get<DeltaResp>(client, std::move(url));
    if (!page) co_return fail(std::move(page).error());
    if (page->delta_link) co_return std::move(*page->delta_link);
    if (!page->next_link) co_return fail(OneDriveError::api("delta feed had no deltaLink"));
    if (!followed.insert(*page->next_link).second) co_return fail(repeated_link());
    url = std::move(*page->next_link);
  }
}

Task<Result<DeltaPoll, OneDriveError>> poll_delta(const OneDriveClient& client,
                                                  std::string cursor) {
  DeltaPoll poll;
  std::string url = cursor;
  std::unordered_set<std::string> followed;
  for (;;) {
    auto text = co_await graph_fetch(client, std::move(url));
    if (!text && text.error().status == 410) {
      // Graph can no longer tell the changes since this cursor (resyncRequired and the
      // resync codes): the cursor is spent, and the caller takes a new one.
      co_return OneDriveError::api("change cursor reset: " +
                                   reset_detail(text.error().status, text.error().body));
    }
    if (!text) co_return fail(std::move(text.error().error));
    auto page = decode_graph_answer<DeltaResp>(*text, LoneSurrogates::Refuse);
    if (!page) co_return fail(std::move(page).error());
    if (page->value.count > 0) poll.changes = true;
    if (page->delta_link) {
      poll.cursor = std::move(*page->delta_link);
      co_return std::move(poll);
    }
    if (!page->next_link) {
      poll.cursor = std::move(cursor);
      co_return std::move(poll);
    }
    if (!followed.insert(*page->next_link).second) co_return fail(repeated_link());
    url = std::move(*page->next_link);
  }
}

}  // namespace client
}  // namespace quarlane::onedrive
