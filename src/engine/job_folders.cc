#include "engine/job_folders.h"

#include <map>
#include <unordered_set>

#include "base/utf8.h"
#include "engine/copy_job.h"
#include "runtime/runtime.h"

namespace quarlane::engine {
namespace {

namespace fsys = std::filesystem;
using provider::ProviderError;

ProviderError io_error(const std::error_code& ec) { return ProviderError::io(ec.message()); }

Result<ChosenFolder, ProviderError> open_chosen(const fsys::path& path, bool create) {
  auto folder = fs::open_folder(path);
  if (!folder && create && folder.error() == std::errc::no_such_file_or_directory) {
    std::error_code ec;
    fsys::create_directories(path, ec);
    if (ec) return fail(io_error(ec));
    folder = fs::open_folder(path);
  }
  if (!folder) return fail(io_error(folder.error()));
  const auto identity = fs::identity(*folder);
  if (!identity) return fail(io_error(identity.error()));
  return ChosenFolder{path, std::make_shared<const fs::File>(std::move(*folder)), *identity};
}

// The chosen folder of `dest` and the way below it: `chosen` when given, else its own folder.
Result<std::pair<fsys::path, fsys::path>, ProviderError> split_place(const fsys::path& chosen,
                                                                     const fsys::path& dest) {
  if (chosen.empty()) return std::pair{dest.parent_path(), fsys::path()};
  fsys::path below =
      dest.parent_path().lexically_normal().lexically_relative(chosen.lexically_normal());
  if (below.empty() || *below.begin() == "..") {
    return fail(ProviderError::io("destination path is not below its folder " +
                                  utf8_lossy(chosen.native()) + ": " + utf8_lossy(dest.native())));
  }
  if (below == ".") below.clear();
  return std::pair{chosen, std::move(below)};
}

// The key of a file `below` a held chosen folder: the identity of the deepest folder of the
// way that exists (links beneath it followed), then the rest of the way and the name. A way
// that cannot be looked at (a link out, a file on it) is keyed by its text, as its file fails.
std::string key_beneath(const ChosenFolder& root, const fsys::path& below, const fsys::path& name) {
  fsys::path way = below;
  fsys::path rest = name;
  while (!way.empty()) {
    auto folder = fs::open_folder_beneath(*root.folder, way, false);
    if (folder) {
      const auto identity = fs::identity(*folder);
      if (!identity) break;
      return destination_key(*identity, rest);
    }
    if (folder.error().code != std::errc::no_such_file_or_directory) break;
    rest = way.filename() / rest;
    way = way.parent_path();
  }
  if (way.empty()) return destination_key(root.identity, rest);
  return "path:" + (root.path / below / name).lexically_normal().native();
}

}  // namespace

std::string destination_key(const fs::FileIdentity& folder, const fsys::path& name) {
  return std::to_string(folder.device) + ":" + std::to_string(folder.inode) + "/" + name.native();
}

JobFolders open_job_folders(const std::vector<std::string_view>& dests, const fsys::path& chosen,
                            bool create) {
  JobFolders out;
  out.places.reserve(dests.size());
  out.keys.reserve(dests.size());
  std::map<fsys::path, Result<std::shared_ptr<const ChosenFolder>, ProviderError>> opened;
  std::map<std::pair<fsys::path, fsys::path>, std::string> ways;  // (chosen, below) -> key head
  for (const auto& text : dests) {
    auto dest = checked_destination(std::string(text));
    if (!dest) {
      out.places.push_back(fail(std::move(dest).error()));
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
      auto held = open_chosen(root, create);
      Result<std::shared_ptr<const ChosenFolder>, ProviderError> entry =
          held ? Result<std::shared_ptr<const ChosenFolder>, ProviderError>(
                     std::make_shared<const ChosenFolder>(std::move(*held)))
               : fail(std::move(held).error());
      found = opened.emplace(root, std::move(entry)).first;
    }
    const fsys::path name = dest->filename();
    if (!found->second) {
      out.places.push_back(fail(found->second.error()));
      out.keys.push_back("path:" + dest->lexically_normal().native());
      continue;
    }
    const auto& held = *found->second;
    if (below.empty()) {
      out.keys.push_back(destination_key(held->identity, name));
    } else {
      // Folders not made yet are keyed by the way from the deepest one that exists.
      auto way = ways.find({root, below});
      if (way == ways.end()) {
        way = ways.emplace(std::pair{root, below}, key_beneath(*held, below, {})).first;
      }
      out.keys.push_back(way->second + name.native());
    }
    out.places.push_back(Place{held, std::move(below)});
  }
  return out;
}

Task<std::vector<bool>> later_duplicates(fsys::path chosen,
                                         std::vector<std::optional<fsys::path>> dests) {
  auto find = [&] {
    std::vector<std::string_view> texts;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < dests.size(); ++i) {
      if (!dests[i]) continue;
      texts.push_back(dests[i]->native());
      at.push_back(i);
    }
    const JobFolders folders = open_job_folders(texts, chosen, false);
    std::vector<bool> out(dests.size(), false);
    std::unordered_set<std::string_view> taken;
    for (std::size_t k = 0; k < at.size(); ++k) {
      if (!taken.insert(folders.keys[k]).second) out[at[k]] = true;
    }
    return out;
  };
  auto found = co_await runtime::run_blocking(find);
  // Where the look fails, every path stands for itself.
  if (!found) co_return std::vector<bool>(dests.size(), false);
  co_return std::move(*found);
}

Result<HeldFolder, ProviderError> reach_folder(const Place& place, bool create) {
  if (place.below.empty()) return place.chosen->folder;
  auto folder = fs::open_folder_beneath(*place.chosen->folder, place.below, create);
  if (folder) return std::make_shared<const fs::File>(std::move(*folder));
  const fs::BeneathError& error = folder.error();
  if (error.code == std::error_code(fs::kThroughLink, fs::file_category())) {
    return fail(ProviderError::io("destination path leaves its folder through a link: " +
                                  utf8_lossy((place.chosen->path / error.where).native())));
  }
  return fail(io_error(error.code));
}

bool still_in_place(const Place& place, const fs::FileIdentity& identity) {
  const auto named = fs::open_folder(place.chosen->path);
  if (!named) return false;
  const auto now = fs::identity(*named);
  if (!now || *now != place.chosen->identity) return false;
  if (place.below.empty()) return identity == place.chosen->identity;
  const auto below = fs::open_folder_beneath(*place.chosen->folder, place.below, false);
  if (!below) return false;
  const auto found = fs::identity(*below);
  return found && *found == identity;
}

}  // namespace quarlane::engine
