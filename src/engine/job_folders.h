// The folders a copy job writes beneath, each opened once when the job starts (links
// followed then, since the user chose that path) and held to its end: sync_dir's
// destination for every file, or each file's own folder for start_copy. Every file is
// made, archived and renamed beneath the folder held here, never through its path looked
// up again. Two destinations are one when the folders they reach are one (device and
// inode, whatever link or bind mount leads there) and their names are equal.
#pragma once

#include <filesystem>
#include <memory>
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

// A folder the user chose, as named and as held open when the job started.
struct ChosenFolder {
  std::filesystem::path path;
  HeldFolder folder;
  fs::FileIdentity identity;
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

// Opens each distinct chosen folder of `dests` once, on the calling thread: `chosen` for
// every destination, or (empty) each destination's own folder. With `create`, a missing
// chosen folder is made first. A destination `checked_destination` refuses, or one not
// below `chosen`, gets that error as its place.
JobFolders open_job_folders(const std::vector<std::string_view>& dests,
                            const std::filesystem::path& chosen, bool create);

// For each of `dests`, whether an earlier one names the same file (compared as
// open_job_folders keys them, nothing made), on the blocking pool. None is never a duplicate
// nor taken.
Task<std::vector<bool>> later_duplicates(std::filesystem::path chosen,
                                         std::vector<std::optional<std::filesystem::path>> dests);

// What keys a file's last step: the identity of the folder the file is in and its name.
std::string destination_key(const fs::FileIdentity& folder, const std::filesystem::path& name);

// The destination's folder, reached beneath its held chosen folder without leaving it; with
// `create`, missing folders on the way are made there.
Result<HeldFolder, provider::ProviderError> reach_folder(const Place& place, bool create);

// Whether the chosen folder's path still leads to the folder held, and the way below it to
// the folder of `identity`.
bool still_in_place(const Place& place, const fs::FileIdentity& identity);

// Deletes the partial files (is_partial_name) of the job's destination folders that no
// running job owns (see partial_is_removable); this process's own partial files are always
// kept. Each folder is reached beneath its held chosen folder and listed and cleared through
// the folder so reached, never through a path; one not there yet is passed over. Never fails.
Task<void> sweep_stale_partials(
    const JobFolders& folders, const PartialFiles& files, runtime::WallClock clock,
    PartialLockProbe probe = [](const fs::File& folder, const std::filesystem::path& name) {
      return fs::lock_existing(folder, name);
    });

}  // namespace quarlane::engine
