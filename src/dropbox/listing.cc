#include "dropbox/listing.h"

#include <unordered_map>
#include <unordered_set>

#include "base/json_record.h"
#include "dropbox/download.h"

namespace quarlane::dropbox {
namespace {

using json_record::optional;
using json_record::required;

// The array form holds the first six members; an array may end after "name".
constexpr json_record::Table kMetadata("Metadata", {6, 2}, required(".tag", &Metadata::tag),
                                       required("name", &Metadata::name),
                                       optional("path_display", &Metadata::path_display),
                                       optional("size", &Metadata::size),
                                       optional("content_hash", &Metadata::content_hash),
                                       optional("server_modified", &Metadata::server_modified),
                                       optional("path_lower", &Metadata::path_lower),
                                       optional("is_downloadable", &Metadata::is_downloadable));

constexpr json_record::Table kListFolderResp("ListFolderResp", {3, 3},
                                             required("entries", &ListFolderResp::entries),
                                             required("cursor", &ListFolderResp::cursor),
                                             required("has_more", &ListFolderResp::has_more));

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

// A path as the service matches it: its path_lower (a page without one: the path as sent).
std::uint64_t fingerprint(std::string_view lower) { return std::hash<std::string_view>{}(lower); }

std::size_t count_pieces(std::string_view path) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) ++count;
    at = slash + 1;
  }
  return count;
}

// The first `count` pieces of a path that starts with "/".
std::string first_pieces(std::string_view path, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < count && end != std::string_view::npos; ++i) {
    end = path.find('/', end + 1);
  }
  return std::string(path.substr(0, end));
}

// Whether `path` is `folder` or a folder above it.
bool at_or_above(std::string_view path, std::string_view folder) {
  return folder.starts_with(path) && (folder.size() == path.size() || folder[path.size()] == '/');
}

// The pages' entries applied in order, as the service documents for list_folder: an entry
// replaces what was listed at its path (a file also what was below it), a deleted entry
// removes what was listed at its path and below, and a file that cannot be downloaded is
// taken as one deleted. A replacing entry stands where it came. Paths match by path_lower,
// through a fingerprint of it, so a listing holds no lower-case path it did not hold before.
class Gathered {
 public:
  explicit Gathered(std::string_view root) : root_(root) {}

  void add(ListFolderResp& page) {
    for (auto& metadata : page.entries) add(std::move(metadata));
    // The page's records are spent: their memory goes before the next page is read.
    std::vector<Metadata>().swap(page.entries);
  }

  // The entries that stand, each folder below the root spelled one way.
  std::vector<provider::RemoteEntry> finish() {
    if (!dropped_.empty()) compact();
    settle_path_spellings(root_, entries_, lower_);
    return std::move(entries_);
  }

 private:
  void add(Metadata metadata) {
    const bool folder = metadata.tag == "folder";
    const std::string& key_text = metadata.path_lower     ? *metadata.path_lower
                                  : metadata.path_display ? *metadata.path_display
                                                          : metadata.name;
    const std::uint64_t key = fingerprint(key_text);
    // Bounded before anything is built from it: a piece no file system takes is cut.
    bool cut = provider::bound_overlong_pieces(metadata.name);
    if (metadata.path_display) cut |= provider::bound_overlong_pieces(*metadata.path_display);
    if (metadata.path_lower) cut |= provider::bound_overlong_pieces(*metadata.path_lower);
    if (metadata.path_lower && !root_lower_) root_lower_ = first_pieces(key_text, depth_);
    if (!folder && root_lower_ && at_or_above(key_text, *root_lower_)) {
      // The listed folder itself, or a folder above it: nothing listed stands.
      dropped_.assign(entries_.size(), 1);
      listed_.clear();
    } else if (const auto before = listed_.find(key); before != listed_.end()) {
      const std::size_t index = before->second;
      listed_.erase(before);
      if (!folder && entries_[index].kind == provider::EntryKind::Folder) drop_below(key_text);
      drop(index);
    }
    // Removed while the listing pages, or a file only the service's own apps can open
    // (is_downloadable false): nothing to copy or compare.
    if (metadata.tag == "deleted" || (!folder && metadata.is_downloadable == false)) return;
    auto lower = std::move(metadata.path_lower);
    auto entry = strip_folder_metadata(std::move(metadata));
    entry.name_cut = cut;
    if (!provider::keep_listed_entry("dropbox", entry)) return;
    // Only folders and files named otherwise need their lower-case path later; an entry
    // whose name was cut is refused whatever its spelling.
    const bool kept = !folder && spelled_as_asked(root_, entry.path);
    if (lower && !kept && !cut) lower_.push_back({entries_.size(), std::move(*lower)});
    listed_.emplace(key, entries_.size());
    entries_.push_back(std::move(entry));
    if (!dropped_.empty()) dropped_.push_back(0);
  }

  void drop(std::size_t index) {
    if (dropped_.empty()) dropped_.assign(entries_.size(), 0);
    dropped_[index] = 1;
  }

  // Everything listed below the folder whose path_lower is `lower`, a folder below the
  // listed one: the files kept without their lower-case path lie right below that.
  void drop_below(std::string_view lower) {
    for (const auto& known : lower_) {
      if ((!dropped_.empty() && dropped_[known.index] != 0) || known.path.size() <= lower.size() ||
          known.path[lower.size()] != '/' || !known.path.starts_with(lower)) {
        continue;
      }
      if (const auto at = listed_.find(fingerprint(known.path));
          at != listed_.end() && at->second == known.index) {
        listed_.erase(at);
      }
      drop(known.index);
    }
  }

  // Takes the dropped entries out, with their lower-case paths.
  void compact() {
    std::vector<std::size_t> moved_to(entries_.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      moved_to[i] = kept;
      if (dropped_[i] == 0) entries_[kept++] = std::move(entries_[i]);
    }
    entries_.resize(kept);
    std::erase_if(lower_, [this](const LowerPath& known) { return dropped_[known.index] != 0; });
    for (auto& known : lower_) known.index = moved_to[known.index];
    dropped_.clear();
  }

  std::string_view root_;
  std::size_t depth_ = count_pieces(root_);  // of the listed folder's path
  std::vector<provider::RemoteEntry> entries_;
  std::vector<LowerPath> lower_;  // of the entries that may be renamed, in listing order
  // The entry standing at each path, by the fingerprint of its path_lower.
  std::unordered_map<std::uint64_t, std::size_t> listed_;
  std::vector<char> dropped_;  // by place; empty while nothing is dropped
  // The listed folder's path_lower, taken from the first entry's.
  std::optional<std::string> root_lower_;
};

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
  return kMetadata.decode(value, out, error);
}
bool decode(const Json& value, ListFolderResp& out, DecodeError& error) {
  return kListFolderResp.decode(value, out, error);
}
bool read_direct(json_direct::Reader& in, Metadata& out) { return kMetadata.read(in, out); }
bool read_direct(json_direct::Reader& in, ListFolderResp& out) {
  return kListFolderResp.read(in, out);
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
  // Files only the service's own apps can open (Google Docs, Sheets, Slides) cannot be
  // downloaded ("unsupported_file"): they are not asked for.
  first["include_non_downloadable_files"] = false;
  auto page = co_await fetch_page(client, "/files/list_folder", to_json_text(first), "list_folder");
  if (!page) co_return fail(std::move(page).error());

  Gathered gathered(trimmed_root(root));
  // A cursor answered again would list the same pages for ever.
  std::unordered_set<std::string> followed;
  gathered.add(*page);
  while (page->has_more) {
    if (!followed.insert(page->cursor).second) {
      co_return fail(DropboxError::api("list_folder/continue answered a cursor already followed"));
    }
    OrderedJson next = OrderedJson::object();
    next["cursor"] = page->cursor;
    page = co_await fetch_page(client, "/files/list_folder/continue", to_json_text(next),
                               "list_folder/continue");
    if (!page) co_return fail(std::move(page).error());
    gathered.add(*page);
  }
  co_return gathered.finish();
}

}  // namespace client
}  // namespace quarlane::dropbox
