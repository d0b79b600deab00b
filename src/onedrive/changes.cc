#include "onedrive/changes.h"

#include <string_view>
#include <unordered_set>

#include "base/json_record.h"
#include "base/utf8.h"
#include "http/http.h"
#include "provider/request/retry_rule.h"

namespace quarlane::onedrive {

namespace {

using json_record::optional;
using json_record::required;

constexpr json_record::Table kParentReference("ParentReference", {1, 0},
                                              optional("id", &ParentReference::id));

constexpr json_record::Table kDeltaItem("DeltaItem", {3, 1}, required("id", &DeltaItem::id),
                                        optional("parentReference", &DeltaItem::parent),
                                        optional("deleted", &DeltaItem::deleted));

constexpr json_record::Table kDeltaResp("DeltaResp", {3, 0}, optional("value", &DeltaResp::value),
                                        optional("@odata.nextLink", &DeltaResp::next_link),
                                        optional("@odata.deltaLink", &DeltaResp::delta_link));

}  // namespace

bool decode(const Json& value, ParentReference& out, DecodeError& error) {
  return kParentReference.decode(value, out, error);
}
bool decode(const Json& value, DeltaItem& out, DecodeError& error) {
  return kDeltaItem.decode(value, out, error);
}
bool decode(const Json& value, DeltaResp& out, DecodeError& error) {
  return kDeltaResp.decode(value, out, error);
}
bool read_direct(json_direct::Reader& in, ParentReference& out) {
  return kParentReference.read(in, out);
}
bool read_direct(json_direct::Reader& in, DeltaItem& out) { return kDeltaItem.read(in, out); }
bool read_direct(json_direct::Reader& in, DeltaResp& out) { return kDeltaResp.read(in, out); }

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
  return code.empty() ? provider::status_line(status) : code;
}

// A cursor's parts: the delta link, and after the first space (a link holds none) the
// watched folder's id.
struct Cursor {
  std::string_view link;
  std::optional<std::string_view> folder_id;
};

Cursor split_cursor(std::string_view cursor) {
  const std::size_t space = cursor.find(' ');
  if (space == std::string_view::npos) return {cursor, std::nullopt};
  return {cursor.substr(0, space), cursor.substr(space + 1)};
}

std::string join_cursor(std::string_view link, std::optional<std::string_view> folder_id) {
  std::string cursor(link);
  if (folder_id) cursor.append(" ").append(*folder_id);
  return cursor;
}

// Whether an item of a poll's answer is a change of the watched folder: an item right in it
// or the folder itself deleted. Graph answers every changed item with its parents up to the
// root, so a change anywhere below the folder brings the item of its chain that lies right
// in it; the root and the folders above the watched one, answered as parents, are no change
// of it. Without a folder's id any item is a change.
bool changes_folder(const DeltaItem& item, std::optional<std::string_view> folder_id) {
  if (!folder_id) return true;
  if (item.id == *folder_id) return item.deleted.has_value();
  return item.parent && item.parent->id == *folder_id;
}

}  // namespace

namespace client {

namespace {

struct ItemId {
  std::string id;
};

constexpr json_record::Table kItemId("ItemId", {1, 1}, required("id", &ItemId::id));

bool decode(const Json& value, ItemId& out, DecodeError& error) {
  return kItemId.decode(value, out, error);
}

Task<Result<std::string, OneDriveError>> latest_delta_link(const OneDriveClient& client) {
  // token=latest: Graph answers at once with no items and the delta link of this moment.
  // The delta link keeps the selection for the polls that follow it.
  std::string url =
      client.graph_base + "/me/drive/root/delta?$select=id,parentReference,deleted&token=latest";
  std::unordered_set<std::string> followed;
  for (;;) {
    auto page = co_await graph_get<DeltaResp>(client, std::move(url), kGraphRetry);
    if (!page) co_return fail(std::move(page).error());
    if (page->delta_link) co_return std::move(*page->delta_link);
    if (!page->next_link) co_return fail(OneDriveError::api("delta feed had no deltaLink"));
    if (!followed.insert(*page->next_link).second) co_return fail(repeated_link());
    url = std::move(*page->next_link);
  }
}

}  // namespace

Task<Result<std::string, OneDriveError>> latest_cursor(const OneDriveClient& client,
                                                       std::string folder) {
  auto link = co_await latest_delta_link(client);
  if (!link) co_return fail(std::move(link).error());
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  std::string url =
      folder.empty() ? client.graph_base + "/me/drive/root?$select=id"
                     : client.graph_base + "/me/drive/root:" + encode_path(folder) + "?$select=id";
  auto item = co_await graph_get<ItemId>(client, std::move(url), kGraphRetry);
  if (!item) co_return fail(std::move(item).error());
  co_return join_cursor(*link, item->id);
}

Task<Result<DeltaPoll, OneDriveError>> poll_delta(const OneDriveClient& client,
                                                  std::string cursor) {
  const Cursor parts = split_cursor(cursor);
  DeltaPoll poll;
  std::string url(parts.link);
  std::unordered_set<std::string> followed;
  for (;;) {
    auto text = co_await graph_fetch(client, std::move(url), kGraphRetry);
    if (!text && text.error().status == 410) {
      // Graph can no longer tell the changes since this cursor (resyncRequired and the
      // resync codes): the cursor is spent, and the caller takes a new one.
      co_return OneDriveError::api("change cursor reset: " +
                                   reset_detail(text.error().status, text.error().body));
    }
    if (!text) co_return fail(std::move(text.error().error));
    auto page = decode_graph_answer<DeltaResp>(*text, LoneSurrogates::Refuse);
    if (!page) co_return fail(std::move(page).error());
    if (page->value) {
      for (const auto& item : *page->value) {
        poll.changes = poll.changes || changes_folder(item, parts.folder_id);
      }
    }
    if (page->delta_link) {
      poll.cursor = join_cursor(*page->delta_link, parts.folder_id);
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
