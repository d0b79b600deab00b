// OneDrive change cursors: a delta link of the drive-wide Graph delta feed (Graph offers
// delta only at a drive's root on OneDrive for Business and SharePoint), followed by one
// space and the watched folder's item id. Taking a cursor asks the feed for its latest delta
// link (token=latest: one request, no items) and the folder for its id; a poll reads the
// feed from a cursor to its end and reports a change only for an item below the watched
// folder, or the folder deleted. Delta items carry no parentReference.path (Graph: "track
// items by id"), so an item is placed by its chain of parent ids, which the same answer
// supplies: Graph answers every changed item with its parents up to the root. Every
// address passes the Graph-origin check of graph_get.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "onedrive/client.h"
#include "onedrive/listing.h"
#include "runtime/asio.h"

namespace quarlane::onedrive {

struct ParentReference {
  std::optional<std::string> id;  // none for the drive's root
};

// One item of a delta page, as "$select=id,parentReference,deleted" asks.
struct DeltaItem {
  std::string id;
  std::optional<ParentReference> parent;  // "parentReference"
  std::optional<Present> deleted;
};

struct DeltaResp {
  std::optional<std::vector<DeltaItem>> value;  // absent: no items
  std::optional<std::string> next_link;         // "@odata.nextLink"
  std::optional<std::string> delta_link;        // "@odata.deltaLink"
};

bool decode(const Json& value, ParentReference& out, DecodeError& error);
bool decode(const Json& value, DeltaItem& out, DecodeError& error);
bool decode(const Json& value, DeltaResp& out, DecodeError& error);
bool read_direct(json_direct::Reader& in, ParentReference& out);
bool read_direct(json_direct::Reader& in, DeltaItem& out);
bool read_direct(json_direct::Reader& in, DeltaResp& out);

struct DeltaPoll {
  bool changes = false;
  std::string cursor;  // the last page's delta link with the folder's id, else the cursor polled
};

namespace client {

// The drive's latest delta link ("delta feed had no deltaLink" when a page carries neither
// link; a next link is followed) and the id of `folder` ("" or "/": the drive's root),
// joined as a cursor.
Task<Result<std::string, OneDriveError>> latest_cursor(const OneDriveClient& client,
                                                       std::string folder);

// Reads the feed from `cursor` to its end. A cursor Graph answers 410 Gone for fails with
// Api "change cursor reset: <the error's most specific code>". A cursor without a folder's
// id (a bare delta link) reports a change for any item.
Task<Result<DeltaPoll, OneDriveError>> poll_delta(const OneDriveClient& client, std::string cursor);

}  // namespace client
}  // namespace quarlane::onedrive
