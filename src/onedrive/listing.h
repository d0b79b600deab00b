// The OneDrive folder listing through Microsoft Graph: children pages of 200 items, each
// page one graph_get with its own retry budget, next links followed whole. Recursion is
// ours: a stack of folder paths, the most recently found folder listed next, so a folder's
// entry always stands before the entries inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_direct.h"
#include "base/result.h"
#include "onedrive/client.h"
#include "provider/model/records.h"
#include "runtime/asio.h"

namespace quarlane::onedrive {

struct Hashes {
  std::optional<std::string> quick_xor_hash;  // "quickXorHash"
};

struct FileFacet {
  std::optional<Hashes> hashes;
};

// A facet whose presence alone counts: its value (any but null) is checked and dropped.
struct Present {};

// One child of a folder.
struct DriveItem {
  std::string name;
  std::optional<std::uint64_t> size;
  std::optional<Json> folder;  // only its presence counts
  std::optional<FileFacet> file;
  std::optional<std::string> last_modified;  // "lastModifiedDateTime"
  std::optional<Present> package;            // a OneNote notebook and the like
  std::optional<Present> remote_item;        // "remoteItem": an item of another drive
};

// One page of children.
struct ChildrenResp {
  std::vector<DriveItem> value;
  std::optional<std::string> next_link;  // "@odata.nextLink"
};

bool decode(const Json& value, Present& out, DecodeError& error);
bool decode(const Json& value, Hashes& out, DecodeError& error);
bool decode(const Json& value, FileFacet& out, DecodeError& error);
bool decode(const Json& value, DriveItem& out, DecodeError& error);
bool decode(const Json& value, ChildrenResp& out, DecodeError& error);
// Listing pages are large: they are read without a tree when they can be.
bool read_direct(json_direct::Reader& in, Present& out);
bool read_direct(json_direct::Reader& in, Hashes& out);
bool read_direct(json_direct::Reader& in, FileFacet& out);
bool read_direct(json_direct::Reader& in, DriveItem& out);
bool read_direct(json_direct::Reader& in, ChildrenResp& out);

// Whether an item is listed: one with a folder or a file facet. A package (Graph can neither
// download it as a file nor list it as a folder), an item of another drive (a shared folder
// added to this one, reached only through that drive) or an item with neither facet is no
// entry to copy or compare.
bool is_listed_item(const DriveItem& item);

// The entry of one listed item of `parent` (working form): path parent + "/" + name ("/" +
// name under the root); a folder facet makes a folder with no size, hash or time, else a file.
provider::RemoteEntry entry_from_drive_item(DriveItem item, const std::string& parent);

namespace client {

// Every page of the folder at `path` ("" is the root; a leading "/" is ensured, nothing
// else is changed); with `recursive`, every folder below it too.
Task<Result<std::vector<provider::RemoteEntry>, OneDriveError>> list_folder(
    const OneDriveClient& client, std::string path, bool recursive);

}  // namespace client
}  // namespace quarlane::onedrive
