// OneDrive change cursors: delta links of the drive-wide Graph delta feed. Taking a cursor
// asks the feed for its latest delta link (token=latest: one request, no items); a poll
// reads the feed from a cursor to its end and reports a change when any page lists an
// item. Items are only counted, one page at a time; every address passes the Graph-origin
// check of graph_get.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "onedrive/client.h"
#include "runtime/asio.h"

namespace quarlane::onedrive {

// The items of a delta page: only their number is kept.
struct ItemCount {
  std::size_t count = 0;
};

struct DeltaResp {
  ItemCount value;                        // absent: no items
  std::optional<std::string> next_link;   // "@odata.nextLink"
  std::optional<std::string> delta_link;  // "@odata.deltaLink"
};

bool decode(const Json& value, ItemCount& out, DecodeError& error);
bool decode(const Json& value, DeltaResp& out, DecodeError& error);

struct DeltaPoll {
  bool changes = false;
  std::string cursor;  // the last page's delta link, else the cursor polled
};

namespace client {

// The drive's latest delta link ("delta feed had no deltaLink" when a page carries neither
// link; a next link is followed).
Task<Result<std::string, OneDriveError>> latest_delta_link(const OneDriveClient& client);

// Reads the feed from `cursor` to its end. A cursor Graph answers 410 Gone for fails with
// Api "change cursor reset: <the error's most specific code>".
Task<Result<DeltaPoll, OneDriveError>> poll_delta(const OneDriveClient& client, std::string cursor);

}  // namespace client
}  // namespace quarlane::onedrive
