#include "dropbox/listing.h"

#include <unordered_map>
#include <unordered_set>

#include "dropbox/download.h"

namespace quarlane::dropbox {
namespace {

// One page: sent, checked and decoded; `what` names the request in a decoding failure.
Task<Result<ListFolderResp, DropboxError>> fetch_page(const DropboxClient& client,
                                                      const std::string& operation,
                                                      std::string body, std::string_view what) {
  auto text = client::read_text_checked(
      co_await client::api_call(client, operation, std::move(body), true));
  if (!text) co_return fail(std::move(text).error());
  // An entry whose name holds a lone UTF-16 surrogate is passed over, not the whole page.
  auto page = decode_json_text<ListFolderResp>(*text, LoneSurrogates::Keep);
  if (!page) {
    co_return fail(
        DropboxError::api("malformed " + std::string(what) + " response: " + page.error()));
  }
  co_return std::move(*page);
}

// What the pages gave so far, with the lower-case path of each entry that may be renamed.
struct Gathered {
  std::vector<provider::RemoteEntry> entries;
  std::vector<LowerPath> lower;
};

// The listed folder as asked for, without trailing "/" characters.
std::string_view trimmed_root(std::string_view root) {
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  return root;
}

// Whether `path` is right below `root` (trimmed) and spells it as asked: it keeps its path.
bool spelled_as_asked(std::string_view root, std::string_view path) {
  return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/' && path.find('/', root.size() + 1) == std::string_view::npos;
}

void append_entries(Gathered& out, std::string_view root, ListFolderResp& page) {
  for (auto& metadata : page.entries) {
    // A file removed while the listing pages: there is nothing to copy or compare.
    if (metadata.tag == "deleted") continue;
    auto lower = std::move(metadata.path_lower);
    auto entry = strip_folder_metadata(std::move(metadata));
    if (!provider::keep_listed_entry("dropbox", entry)) continue;
    // Only folders and files named otherwise need their lower-case path later.
    const bool kept = entry.kind == provider::EntryKind::File && spelled_as_asked(root, entry.path);
    if (lower && !kept) out.lower.push_back({out.entries.size(), std::move(*lower)});
    out.entries.push_back(std::move(entry));
  }
  // The page's records are spent: their memory goes before the next page is read.
  std::vector<Metadata>().swap(page.entries);
}

// The "/"-separated pieces of a path into `out`, empty ones left out.
void pieces(std::string_view path, std::vector<std::string_view>& out) {
  out.clear();
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view piece = path.substr(0, slash);
    if (!piece.empty()) out.push_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

bool decode(const Json& value, Metadata& out, DecodeError& error) {
  Json storage;
  RecordReader reader(pad_array_form(value, 2, 6, storage), "Metadata",
                      {".tag", "name", "path_display", "size", "content_hash", "server_modified"});
  reader.required(".tag", out.tag)
      .required("name", out.name)
      .optional("path_display", out.path_display)
      .optional("size", out.size)
      .optional("content_hash", out.content_hash)
      .optional("server_modified", out.server_modified);
  if (value.is_object()) reader.optional("path_lower", out.path_lower);
  return reader.finish(error);
}

bool decode(const Json& value, ListFolderResp& out, DecodeError& error) {
  RecordReader reader(value, "ListFolderResp", {"entries", "cursor", "has_more"});
  reader.required("entries", out.entries)
      .required("cursor", out.cursor)
      .required("has_more", out.has_more);
  return reader.finish(error);
}

bool read_direct(json_direct::Reader& in, Metadata& out) {
  static const json_direct::Fields fields(
      {".tag", "name", "path_display", "size", "content_hash", "server_modified", "path_lower"}, 2);
  return in.record(fields, [&](std::size_t field) {
    switch (field) {
      case 0:
        return read_direct(in, out.tag);
      case 1:
        return read_direct(in, out.name);
      case 2:
        return read_direct(in, out.path_display);
      case 3:
        return read_direct(in, out.size);
      case 4:
        return read_direct(in, out.content_hash);
      case 5:
        return read_direct(in, out.server_modified);
      default:
        return read_direct(in, out.path_lower);
    }
  });
}

bool read_direct(json_direct::Reader& in, ListFolderResp& out) {
  static const json_direct::Fields fields("ListFolderResp", {"entries", "cursor", "has_more"}, 3);
  return in.record(fields, [&](std::size_t field) {
    switch (field) {
      case 0:
        return read_direct(in, out.entries);
      case 1:
        return read_direct(in, out.cursor);
      default:
        return read_direct(in, out.has_more);
    }
  });
}

provider::RemoteEntry strip_folder_metadata(Metadata metadata) {
  provider::RemoteEntry entry;
  entry.path = metadata.path_display ? std::move(*metadata.path_display) : metadata.name;
  entry.name = std::move(metadata.name);
  if (metadata.tag == "folder") {
    entry.kind = provider::EntryKind::Folder;
    return entry;
  }
  entry.kind = provider::EntryKind::File;
  entry.size = metadata.size;
  entry.content_hash = std::move(metadata.content_hash);
  entry.modified = std::move(metadata.server_modified);
  return entry;
}

void settle_path_spellings(std::string_view root, std::vector<provider::RemoteEntry>& entries,
                           const std::vector<LowerPath>& lower) {
  root = trimmed_root(root);
  std::vector<std::string_view> display;
  std::vector<std::string_view> folded;
  pieces(root, display);
  const std::size_t depth = display.size();
  // The pieces of an entry's two paths, when they name a place below the root.
  const auto split = [&](const LowerPath& known) {
    // Only a path of plain pieces is rewritten: any other text stays the file's key as sent.
    const std::string& path = entries[known.index].path;
    if (path.empty() || path.front() != '/' || path.back() == '/' ||
        path.find("//") != std::string::npos) {
      return false;
    }
    pieces(path, display);
    pieces(known.path, folded);
    return display.size() == folded.size() && display.size() > depth;
  };
  // A folder below the root, by its lower-case path below it, and the spelling that names it.
  std::unordered_map<std::string, std::string> spelling;
  std::string key;
  const auto key_to = [&](std::size_t end) {
    key.clear();
    for (std::size_t j = depth; j < end; ++j) key.append("/").append(folded[j]);
  };
  for (const auto& known : lower) {
    if (entries[known.index].kind != provider::EntryKind::Folder || !split(known)) continue;
    key_to(folded.size());
    spelling.try_emplace(key, display.back());
  }
  for (const auto& known : lower) {
    auto& entry = entries[known.index];
    if (spelled_as_asked(root, entry.path) || !split(known)) continue;
    std::string path(root);
    for (std::size_t j = depth; j + 1 < display.size(); ++j) {
      key_to(j + 1);
      path.append("/").append(spelling.try_emplace(key, display[j]).first->second);
    }
    path.append("/").append(display.back());
    entry.path = std::move(path);
  }
}

namespace client {

Task<Result<std::vector<provider::RemoteEntry>, DropboxError>> list_folder(
    const DropboxClient& client, std::string path, bool recursive) {
  OrderedJson first = OrderedJson::object();
  const std::string root = normalise_path(std::move(path));
  first["path"] = root;
  first["recursive"] = recursive;
  auto page = co_await fetch_page(client, "/files/list_folder", to_json_text(first), "list_folder");
  if (!page) co_return fail(std::move(page).error());

  Gathered gathered;
  // A cursor answered again would list the same pages for ever.
  std::unordered_set<std::string> followed;
  append_entries(gathered, trimmed_root(root), *page);
  while (page->has_more) {
    if (!followed.insert(page->cursor).second) {
      co_return fail(DropboxError::api("list_folder/continue answered a cursor already followed"));
    }
    OrderedJson next = OrderedJson::object();
    next["cursor"] = page->cursor;
    page = co_await fetch_page(client, "/files/list_folder/continue", to_json_text(next),
                               "list_folder/continue");
    if (!page) co_return fail(std::move(page).error());
    append_entries(gathered, trimmed_root(root), *page);
  }
  settle_path_spellings(root, gathered.entries, gathered.lower);
  co_return std::move(gathered.entries);
}

}  // namespace client
}  // namespace quarlane::dropbox
