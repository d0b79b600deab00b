// The Dropbox folder listing: /files/list_folder, then /files/list_folder/continue while
// the service says there is more. The service does the recursion; its entries are applied
// in the order of its answers, a later one of a path replacing what was listed there and a
// "deleted" one (removed while the listing pages) removing it and what lies below. Files
// that cannot be downloaded are neither asked for nor listed. Nothing is retried and nothing
// is kept between calls. A cursor the listing has already followed ends it with an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_direct.h"
#include "base/result.h"
#include "dropbox/client.h"
#include "provider/model/records.h"
#include "runtime/asio.h"

namespace quarlane::dropbox {

// One entry of a listing answer.
struct Metadata {
  std::string tag;  // ".tag"
  std::string name;
  std::optional<std::string> path_display;
  std::optional<std::uint64_t> size;
  std::optional<std::string> content_hash;
  std::optional<std::string> server_modified;
  // Read from the object form only: the service's own lower-case spelling of the path,
  // and whether a file can be downloaded (false for a file only the service's apps open).
  std::optional<std::string> path_lower;
  std::optional<bool> is_downloadable;
};

// The answer of /files/list_folder and /files/list_folder/continue.
struct ListFolderResp {
  std::vector<Metadata> entries;
  std::string cursor;
  bool has_more = false;
};

bool decode(const Json& value, Metadata& out, DecodeError& error);
bool decode(const Json& value, ListFolderResp& out, DecodeError& error);
// Listing pages are large: they are read without a tree when they can be.
bool read_direct(json_direct::Reader& in, Metadata& out);
bool read_direct(json_direct::Reader& in, ListFolderResp& out);

// A folder when ".tag" is exactly "folder" (then size, hash and time are dropped); any
// other tag is a file. The path is path_display, else the bare name.
provider::RemoteEntry strip_folder_metadata(Metadata metadata);

// An entry's path_lower, by its place in the listing.
struct LowerPath {
  std::size_t index = 0;
  std::string path;
};

// The service keeps the right case of path_display in its last component only, and
// compares paths without regard to case. Rewrites every listed path as `root` (the listed
// folder as asked for) followed by one spelling per folder below it: the folder entry's
// own last component where the listing holds it, else the first spelling met. Folders are
// told apart by path_lower; `lower` holds it for the entries that may be renamed, in
// listing order (the others keep their paths, as does an entry not right below the root
// without it). A file right below the root spelled as asked needs none.
void settle_path_spellings(std::string_view root, std::vector<provider::RemoteEntry>& entries,
                           const std::vector<LowerPath>& lower);

namespace client {

// Every page of the folder at `path` ("" is the root; a leading "/" is ensured).
Task<Result<std::vector<provider::RemoteEntry>, DropboxError>> list_folder(
    const DropboxClient& client, std::string path, bool recursive);

}  // namespace client
}  // namespace quarlane::dropbox
