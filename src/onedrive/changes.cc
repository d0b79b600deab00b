#include "onedrive/changes.h"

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

namespace client {

Task<Result<std::string, OneDriveError>> latest_delta_link(const OneDriveClient& client) {
  std::string url = client.graph_base + "/me/drive/root/delta?$select=id";
  for (;;) {
    auto page = co_await graph_get<DeltaResp>(client, std::move(url));
    if (!page) co_return fail(std::move(page).error());
    if (page->delta_link) co_return std::move(*page->delta_link);
    if (!page->next_link) co_return fail(OneDriveError::api("delta feed had no deltaLink"));
    url = std::move(*page->next_link);
  }
}

Task<Result<DeltaPoll, OneDriveError>> poll_delta(const OneDriveClient& client,
                                                  std::string cursor) {
  DeltaPoll poll;
  std::string url = cursor;
  for (;;) {
    auto page = co_await graph_get<DeltaResp>(client, std::move(url));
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
    url = std::move(*page->next_link);
  }
}

}  // namespace client
}  // namespace quarlane::onedrive
