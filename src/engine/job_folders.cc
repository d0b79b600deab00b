/*
 * Opens the destination folders of a copy job, keys its destinations, and checks later that those
 * folders are still the ones opened. open_job_folders turns each destination text into a Place, a
 * ChosenFolder plus the way below it, and a key made from a folder's device and inode. It returns
 * one place and one key per destination, failures included, so both stay aligned with `dests`.
 * ChosenFolder::hold, reach_folder and still_in_place later reopen these folders and compare
 * identities, so a folder moved or swapped during the job fails as moved_or_replaced rather than
 * being written into.
 */
#include "engine/job_folders.h"

#include <algorithm>
#include <map>

#include "base/utf8.h"
#include "engine/copy_job.h"

namespace quarlane::engine {
namespace {

namespace fsys = std::filesystem;
using provider::ProviderError;

ProviderError io_error(const std::error_code& ec) { return ProviderError::io(ec.message()); }

// Whether a failed look at a folder means that what the path names is gone or is no folder
// (moved, removed or swapped), rather than that the look itself failed.
bool gone(const std::error_code& code) {
  // The two platform codes come from opens beneath a folder; counting them as gone turns them into
  // moved_or_replaced instead of a plain I/O error.
  return code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory ||
         code == std::error_code(fs::kThroughLink, fs::file_category()) ||
         code == std::error_code(fs::kWayChanged, fs::file_category());
}

// The chosen folder at `path`, opened and made where missing (with `create`); it stays held
// to the job's end with `pin`.
Result<std::shared_ptr<const ChosenFolder>, ProviderError> open_chosen(const fsys::path& path,
                                                                       bool create, bool pin) {
  auto folder = fs::open_folder(path);
  // Only a missing folder is made; any other failure to open is reported. After making it, the
  // folder is opened again, so the recorded identity is that of the folder actually held.
  if (!folder && create && folder.error() == std::errc::no_such_file_or_directory) {
    std::error_code ec;
    fsys::create_directories(path, ec);
    if (ec) return fail(io_error(ec));
    folder = fs::open_folder(path);
  }
  if (!folder) return fail(io_error(folder.error()));
  const auto identity = fs::identity(*folder);
  if (!identity) return fail(io_error(identity.error()));
  return std::make_shared<const ChosenFolder>(
      path, *identity, std::make_shared<const fs::File>(std::move(*folder)), pin);
}

// The chosen folder of `dest` and the way below it: `chosen` when given, else its own folder.
Result<std::pair<fsys::path, fsys::path>, ProviderError> split_place(const fsys::path& chosen,
                                                                     const fsys::path& dest) {
  // With no chosen folder, the destination's parent is chosen and nothing lies below it: "/a/b/f"
  // gives ("/a/b", "").
  if (chosen.empty()) return std::pair{dest.parent_path(), fsys::path()};
  // Chosen "/a" and destination "/a/b/c/f" give the way "b/c".
  auto below = way_below(chosen, dest.parent_path());
  if (!below) {
    return fail(ProviderError::io("destination path is not below its folder " +
                                  utf8_lossy(chosen.native()) + ": " + utf8_lossy(dest.native())));
  }
  return std::pair{chosen, std::move(*below)};
}

// The key of a file `below` a chosen folder held open: the identity of the deepest folder of
// the way that exists, then the rest of the way and the name. A way that cannot be looked at
// (a link on it, a file) is keyed by its text, as its file fails.
std::string key_beneath(const ChosenFolder& root, const fs::File& folder, const fsys::path& below,
                        const fsys::path& name) {
  fsys::path way = below;
  fsys::path rest = name;
  // Walks up the way until a folder opens, without making any. With way "x/y" where only x exists,
  // opening x/y fails as missing, the rest becomes "y", and the key then rests on x's identity.
  while (!way.empty()) {
    auto reached = fs::open_folder_beneath(folder, way, false);
    if (reached) {
      const auto identity = fs::identity(*reached);
      if (!identity) break;
      return destination_key(*identity, rest);
    }
    // Anything other than a missing folder, such as a link or a file on the way, stops the walk,
    // and the key falls back to text.
    if (reached.error().code != std::errc::no_such_file_or_directory) break;
    rest = way.filename() / rest;
    way = way.parent_path();
  }
  // When no folder on the way exists, the key rests on the chosen folder's own identity.
  if (way.empty()) return destination_key(root.identity(), rest);
  return "path:" + (root.path() / below / name).lexically_normal().native();
}

}  // namespace

// Compares name by name after dropping empty and "." names, so "/a/./b/" matches "/a/b", while
// "/ab" does not match "/a". A ".." in the rest is refused. Chosen "/a" with folder "/a" gives an
// empty way.
std::optional<fsys::path> way_below(const fsys::path& chosen, const fsys::path& folder) {
  if (chosen.is_absolute() != folder.is_absolute()) return std::nullopt;
  auto names = [](const fsys::path& path) {
    std::vector<fsys::path> out;
    for (const auto& name : path.relative_path()) {
      if (!name.empty() && name != ".") out.push_back(name);
    }
    return out;
  };
  const auto top = names(chosen);
  const auto all = names(folder);
  if (all.size() < top.size() || !std::equal(top.begin(), top.end(), all.begin())) {
    return std::nullopt;
  }
  fsys::path below;
  for (auto it = all.begin() + static_cast<std::ptrdiff_t>(top.size()); it != all.end(); ++it) {
    if (*it == "..") return std::nullopt;
    below /= *it;
  }
  return below;
}

// Keying by the folder's device and inode gives one key to destinations that reach the same folder
// through different paths.
std::string destination_key(const fs::FileIdentity& folder, const fsys::path& name) {
  return std::to_string(folder.device) + ":" + std::to_string(folder.inode) + "/" + name.native();
}

// pinned_ keeps the folder open for this object's life. open_ only observes it, so an unpinned
// folder closes once its last holder lets go, and hold reopens it.
ChosenFolder::ChosenFolder(fsys::path path, fs::FileIdentity identity, HeldFolder opened, bool pin)
    : path_(std::move(path)), identity_(identity), pinned_(pin ? opened : nullptr), open_(opened) {}

// A pinned folder is returned without taking the lock. Otherwise the folder still held elsewhere
// is shared, or it is reopened by path and must have the recorded identity.
Result<HeldFolder, ProviderError> ChosenFolder::hold() const {
  if (pinned_) return pinned_;
  std::lock_guard lock(mutex_);
  if (auto held = open_.lock()) return held;
  auto folder = fs::open_folder(path_);
  if (!folder) {
    if (gone(folder.error())) return fail(moved_or_replaced(path_));
    return fail(io_error(folder.error()));
  }
  const auto found = fs::identity(*folder);
  if (!found) return fail(io_error(found.error()));
  if (*found != identity_) return fail(moved_or_replaced(path_));
  auto held = std::make_shared<const fs::File>(std::move(*folder));
  open_ = held;
  return held;
}

JobFolders open_job_folders(const std::vector<std::string_view>& dests, const fsys::path& chosen,
                            bool create) {
  JobFolders out;
  out.places.reserve(dests.size());
  out.keys.reserve(dests.size());
  // Failures are kept as well, so a root that fails to open is tried once and its error repeated
  // for each destination under it.
  std::map<fsys::path, Result<std::shared_ptr<const ChosenFolder>, ProviderError>> opened;
  std::map<std::pair<fsys::path, fsys::path>, std::string> ways;  // (chosen, below) -> key head
  // The chosen folder looked below last, open while the items that follow share it.
  HeldFolder current;
  for (const auto& text : dests) {
    auto dest = checked_destination(std::string(text));
    if (!dest) {
      out.places.push_back(fail(std::move(dest).error()));
      // A failed item still gets a key from its normalized text, keeping keys aligned with places.
      out.keys.push_back("path:" + fsys::path(text).lexically_normal().native());
      continue;
    }
    auto split = split_place(chosen, *dest);
    if (!split) {
      out.places.push_back(fail(std::move(split).error()));
      out.keys.push_back("path:" + dest->lexically_normal().native());
      continue;
    }
    auto& [root, below] = *split;
    auto found = opened.find(root);
    if (found == opened.end()) {
      // The map's size before the insert counts the earlier roots, so only the first
      // kPinnedFolders distinct roots are pinned; later ones are reopened by hold when needed.
      found = opened.emplace(root, open_chosen(root, create, opened.size() < kPinnedFolders)).first;
    }
    const fsys::path name = dest->filename();
    if (!found->second) {
      out.places.push_back(fail(found->second.error()));
      out.keys.push_back("path:" + dest->lexically_normal().native());
      continue;
    }
    const auto& held = *found->second;
    if (below.empty()) {
      out.keys.push_back(destination_key(held->identity(), name));
    } else {
      // Folders not made yet are keyed by the way from the deepest one that exists.
      auto way = ways.find({root, below});
      if (way == ways.end()) {
        // If hold fails, the key head stays the text of the way.
        auto folder = held->hold();
        std::string head = "path:" + (root / below).lexically_normal().native() + "/";
        if (folder) {
          current = *folder;
          head = key_beneath(*held, *current, below, {});
        }
        way = ways.emplace(std::pair{root, below}, std::move(head)).first;
      }
      out.keys.push_back(way->second + name.native());
    }
    out.places.push_back(Place{held, std::move(below)});
  }
  return out;
}

ProviderError moved_or_replaced(const fsys::path& folder) {
  return ProviderError::io("destination folder was moved or replaced during the copy: " +
                           utf8_lossy(folder.native()));
}

// Reopens the chosen folder through hold, which checks its identity, then opens the way relative
// to that descriptor, making missing folders when `create` is set.
Result<HeldFolder, ProviderError> reach_folder(const Place& place, bool create) {
  auto chosen = place.chosen->hold();
  // With nothing below, the chosen folder itself is the result, and a failure is passed on as it
  // came.
  if (!chosen || place.below.empty()) return chosen;
  auto folder = fs::open_folder_beneath(**chosen, place.below, create);
  if (folder) return std::make_shared<const fs::File>(std::move(*folder));
  const fs::BeneathError& error = folder.error();
  if (error.code == std::error_code(fs::kThroughLink, fs::file_category())) {
    return fail(ProviderError::io("destination path leaves its folder through a link: " +
                                  utf8_lossy((place.chosen->path() / error.where).native())));
  }
  if (error.code == std::error_code(fs::kWayChanged, fs::file_category())) {
    return fail(moved_or_replaced(place.chosen->path() / place.below));
  }
  return fail(io_error(error.code));
}

// Reopens the chosen folder by its path rather than through the held descriptor, so a rename or
// swap of that path since it was opened shows as a different identity. With an empty way,
// `identity` is compared with the chosen folder itself; otherwise it is compared with the folder
// below.
Result<void, ProviderError> still_in_place(const Place& place, const fs::FileIdentity& identity,
                                           const fsys::path& folder) {
  auto named = fs::open_folder(place.chosen->path());
  if (!named)
    return fail(gone(named.error()) ? moved_or_replaced(folder) : io_error(named.error()));
  auto now = fs::identity(*named);
  if (!now) return fail(io_error(now.error()));
  if (*now != place.chosen->identity()) return fail(moved_or_replaced(folder));
  if (!place.below.empty()) {
    const auto below = fs::open_folder_beneath(*named, place.below, false);
    if (!below) {
      const std::error_code& code = below.error().code;
      return fail(gone(code) ? moved_or_replaced(folder) : io_error(code));
    }
    now = fs::identity(*below);
    if (!now) return fail(io_error(now.error()));
  }
  // `folder` serves only for the error text.
  if (*now != identity) return fail(moved_or_replaced(folder));
  return {};
}

}  // namespace quarlane::engine
