// The folders a copy job writes beneath: the folders the user chose (sync_dir's chosen
// folder for every file, or each file's own folder for start_copy), each opened once when
// the job starts (links followed then, since the user chose that path), which fixes the
// folder it is (device and inode). Every file is made, archived and renamed beneath such a
// folder held open, never through a path looked up again below it, and no link below it is
// followed. A job holds a bounded number of descriptors whatever the number of its
// folders: the first kPinnedFolders chosen folders are held to its end; another is held
// while a file of it is in flight and otherwise opened again by its path when needed, which
// must lead to the same folder. Two destinations are one when the folders they reach are
// one (whatever link or bind mount leads there) and their names are equal.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/partial_files.h"
#include "platform/file.h"
#include "provider/model/errors.h"
#include "runtime/asio.h"
#include "runtime/sleep.h"

namespace quarlane::engine {

// Chosen folders a job holds open from its start to its end; the others only while used.
inline constexpr std::size_t kPinnedFolders = 16;

// A folder the user chose, as named and as found when the job started.
class ChosenFolder {
 public:
  // `opened` is the folder as opened at the job's start; `pin` keeps it to the job's end.
  ChosenFolder(std::filesystem::path path, fs::FileIdentity identity, HeldFolder opened, bool pin);
  ChosenFolder(const ChosenFolder&) = delete;
  ChosenFolder& operator=(const ChosenFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const fs::FileIdentity& identity() const { return identity_; }

  // The folder, open: the one held already, else opened anew by its path (links followed,
  // as when the job started), which must still lead to this folder, else it was moved or
  // replaced. A failure to open is told as itself. From any thread.
  Result<HeldFolder, provider::ProviderError> hold() const;

 private:
  const std::filesystem::path path_;
  const fs::FileIdentity identity_;
  const HeldFolder pinned_;
  mutable std::mutex mutex_;  // guards open_
  mutable std::weak_ptr<const fs::File> open_;
};

// Where a destination's folder lies: `below` the chosen folder (empty: that folder itself).
struct Place {
  std::shared_ptr<const ChosenFolder> chosen;
  std::filesystem::path below;
};

// The folders of one job's destinations, in the items' order: each one's place (or why it
// has none: that file fails with it) and a key that is equal for two destinations exactly
// when they name one file.
struct JobFolders {
  std::vector<Result<Place, provider::ProviderError>> places;
  std::vector<std::string> keys;
};

// The way from the folder `chosen` down to `folder` (empty: `folder` is `chosen`), compared
// name by name ("." and empty names dropped); none when `folder` is not `chosen` or below
// it, or when the way climbs through "..".
std::optional<std::filesystem::path> way_below(const std::filesystem::path& chosen,
                                               const std::filesystem::path& folder);

// Opens each distinct chosen folder of `dests` once, on the calling thread: `chosen` for
// every destination, or (empty) each destination's own folder. With `create`, a missing
// chosen folder is made first. A destination `checked_destination` refuses, or one not
// below `chosen`, gets that error as its place.
JobFolders open_job_folders(const std::vector<std::string_view>& dests,
                            const std::filesystem::path& chosen, bool create);

// What keys a file's last step: the identity of the folder the file is in and its name.
std::string destination_key(const fs::FileIdentity& folder, const std::filesystem::path& name);

// "destination folder was moved or replaced during the copy: <folder>".
provider::ProviderError moved_or_replaced(const std::filesystem::path& folder);

// The destination's folder, reached beneath its held chosen folder without leaving it and
// following no link; with `create`, missing folders on the way are made there. A link on the
// way fails with the text of a link out, naming it; a way that changed during the lookup
// fails as a folder moved or replaced.
Result<HeldFolder, provider::ProviderError> reach_folder(const Place& place, bool create);

// Whether the chosen folder's path still leads to the folder it was, and the way below it
// (following no link) to the folder of `identity`; else that folder, named `folder`, was
// moved or replaced. A failure to look is told as itself.
Result<void, provider::ProviderError> still_in_place(const Place& place,
                                                     const fs::FileIdentity& identity,
                                                     const std::filesystem::path& folder);

// Deletes the partial files (is_partial_name) of the job's destination folders that no
// running job owns (see partial_is_removable); this process's own partial files are always
// kept. Each folder is reached beneath its chosen folder and read a name at a time, then
// cleared through the folder so reached, never through a path; one not there yet is passed
// over. Stops once `stop` says so, between two names. Never fails.
Task<void> sweep_stale_partials(
    const JobFolders& folders, const PartialFiles& files, runtime::WallClock clock,
    std::function<bool()> stop = [] { return false; },
    PartialLockProbe probe =
        [](const fs::File& folder, const std::filesystem::path& name) {
          return fs::lock_existing(folder, name);
        });

}  // namespace quarlane::engine
