#include "onedrive/listing.h"

#include <unordered_set>

#include "base/json_record.h"

namespace quarlane::onedrive {

namespace {

using json_record::optional;
using json_record::required;

constexpr json_record::Table kHashes("Hashes", {1, 1},
                                     optional("quickXorHash", &Hashes::quick_xor_hash));

constexpr json_record::Table kFileFacet("FileFacet", {1, 1},
                                        optional("hashes", &FileFacet::hashes));

// An array may end after "name".
constexpr json_record::Table kDriveItem("DriveItem", {7, 1}, required("name", &DriveItem::name),
                                        optional("size", &DriveItem::size),
                                        optional("folder", &DriveItem::folder),
                                        optional("file", &DriveItem::file),
                                        optional("lastModifiedDateTime", &DriveItem::last_modified),
                                        optional("package", &DriveItem::package),
                                        optional("remoteItem", &DriveItem::remote_item));

constexpr json_record::Table kChildrenResp("ChildrenResp", {2, 1},
                                           required("value", &ChildrenResp::value),
                                           optional("@odata.nextLink", &ChildrenResp::next_link));

}  // namespace

bool decode(const Json&, Present&, DecodeError&) { return true; }
bool decode(const Json& value, Hashes& out, DecodeError& error) {
  return kHashes.decode(value, out, error);
}
bool decode(const Json& value, FileFacet& out, DecodeError& error) {
  return kFileFacet.decode(value, out, error);
}
bool decode(const Json& value, DriveItem& out, DecodeError& error) {
  return kDriveItem.decode(value, out, error);
}
bool decode(const Json& value, ChildrenResp& out, DecodeError& error) {
  return kChildrenResp.decode(value, out, error);
}

bool read_direct(json_direct::Reader& in, Present&) { return in.skip(); }
bool read_direct(json_direct::Reader& in, Hashes& out) { return kHashes.read(in, out); }
bool read_direct(json_direct::Reader& in, FileFacet& out) { return kFileFacet.read(in, out); }
bool read_direct(json_direct::Reader& in, DriveItem& out) { return kDriveItem.read(in, out); }
bool read_direct(json_direct::Reader& in, ChildrenResp& out) { return kChildrenResp.read(in, out); }

bool is_listed_item(const DriveItem& item) {
  return !item.package && !item.remote_item && (item.folder || item.file);
}

provider::RemoteEntry entry_from_drive_item(DriveItem item, const std::string& parent) {
  provider::RemoteEntry entry;
  entry.path.reserve(parent.size() + 1 + item.name.size());
  entry.path.append(parent).append("/").append(item.name);
  entry.name = std::move(item.name);
  if (item.folder) {
    entry.kind = provider::EntryKind::Folder;
    return entry;
  }
  entry.kind = provider::EntryKind::File;
  entry.size = item.size;
  entry.modified = std::move(item.last_modified);
  if (item.file && item.file->hashes) {
    entry.content_hash = std::move(item.file->hashes->quick_xor_hash);
  }
  return entry;
}

namespace client {

Task<Result<std::vector<provider::RemoteEntry>, OneDriveError>> list_folder(
    const OneDriveClient& client, std::string path, bool recursive) {
  if (!path.empty() && path.front() != '/') path.insert(path.begin(), '/');
  std::vector<std::string> folders{std::move(path)};
  std::vector<provider::RemoteEntry> entries;
  // A next link answered again would list the same pages for ever.
  std::unordered_set<std::string> followed;
  while (!folders.empty()) {
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    std::string url = children_url(client.graph_base, folder);
    for (;;) {
      // An item whose name holds a lone UTF-16 surrogate is passed over, not the whole page.
      auto page = co_await graph_get<ChildrenResp>(client, std::move(url), kGraphRetry,
                                                   LoneSurrogates::Keep);
      if (!page) co_return fail(std::move(page).error());
      for (auto& item : page->value) {
        if (!is_listed_item(item)) continue;
        // Bounded before anything is built from it: a name no file system takes is cut.
        const bool cut = provider::bound_overlong_pieces(item.name);
        auto entry = entry_from_drive_item(std::move(item), folder);
        entry.name_cut = cut;
        if (!provider::keep_listed_entry("onedrive", entry)) continue;
        // A folder whose name was cut has no address to list; nothing below it is copied.
        if (recursive && entry.kind == provider::EntryKind::Folder && !cut) {
          folders.push_back(entry.path);
        }
        entries.push_back(std::move(entry));
      }
      if (!page->next_link) break;
      if (!followed.insert(*page->next_link).second) {
        co_return fail(OneDriveError::api("children answered a next link already followed"));
      }
      url = std::move(*page->next_link);
    }
  }
  co_return std::move(entries);
}

}  // namespace client
}  // namespace quarlane::onedrive
