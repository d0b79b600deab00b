#include "onedrive/listing.h"

#include <unordered_set>

namespace quarlane::onedrive {

bool decode(const Json&, Present&, DecodeError&) { return true; }

bool decode(const Json& value, Hashes& out, DecodeError& error) {
  RecordReader reader(value, "Hashes", {"quickXorHash"});
  reader.optional("quickXorHash", out.quick_xor_hash);
  return reader.finish(error);
}

bool decode(const Json& value, FileFacet& out, DecodeError& error) {
  RecordReader reader(value, "FileFacet", {"hashes"});
  reader.optional("hashes", out.hashes);
  return reader.finish(error);
}

bool decode(const Json& value, DriveItem& out, DecodeError& error) {
  Json storage;
  RecordReader reader(
      pad_array_form(value, 1, 7, storage), "DriveItem",
      {"name", "size", "folder", "file", "lastModifiedDateTime", "package", "remoteItem"});
  reader.required("name", out.name)
      .optional("size", out.size)
      .optional("folder", out.folder)
      .optional("file", out.file)
      .optional("lastModifiedDateTime", out.last_modified)
      .optional("package", out.package)
      .optional("remoteItem", out.remote_item);
  return reader.finish(error);
}

bool decode(const Json& value, ChildrenResp& out, DecodeError& error) {
  Json storage;
  RecordReader reader(pad_array_form(value, 1, 2, storage), "ChildrenResp",
                      {"value", "@odata.nextLink"});
  reader.required("value", out.value).optional("@odata.nextLink", out.next_link);
  return reader.finish(error);
}

bool read_direct(json_direct::Reader& in, Present&) { return in.skip(); }

bool read_direct(json_direct::Reader& in, Hashes& out) {
  static const json_direct::Fields fields({"quickXorHash"}, 0);
  return in.record(fields, [&](std::size_t) { return read_direct(in, out.quick_xor_hash); });
}

bool read_direct(json_direct::Reader& in, FileFacet& out) {
  static const json_direct::Fields fields({"hashes"}, 0);
  return in.record(fields, [&](std::size_t) { return read_direct(in, out.hashes); });
}

bool read_direct(json_direct::Reader& in, DriveItem& out) {
  static const json_direct::Fields fields(
      {"name", "size", "folder", "file", "lastModifiedDateTime", "package", "remoteItem"}, 1);
  return in.record(fields, [&](std::size_t field) {
    switch (field) {
      case 0:
        return read_direct(in, out.name);
      case 1:
        return read_direct(in, out.size);
      case 2:
        return read_direct(in, out.folder);
      case 3:
        return read_direct(in, out.file);
      case 4:
        return read_direct(in, out.last_modified);
      case 5:
        return read_direct(in, out.package);
      default:
        return read_direct(in, out.remote_item);
    }
  });
}

bool read_direct(json_direct::Reader& in, ChildrenResp& out) {
  static const json_direct::Fields fields("ChildrenResp", {"value", "@odata.nextLink"}, 1);
  return in.record(fields, [&](std::size_t field) {
    return field == 0 ? read_direct(in, out.value) : read_direct(in, out.next_link);
  });
}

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
        auto entry = entry_from_drive_item(std::move(item), folder);
        if (!provider::keep_listed_entry("onedrive", entry)) continue;
        if (recursive && entry.kind == provider::EntryKind::Folder) folders.push_back(entry.path);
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
