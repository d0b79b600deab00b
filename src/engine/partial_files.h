// Partial files and archiving. A copy writes into "<name>.<n>.quarlane-part" beside its
// destination, <n> from the process's one counter (PartialFiles, kept by AppState) and
// skipped while anything (another run's partial file, a link) is at that name, and a guard deletes
// that file unless the copy disarms it after the final rename. Until then the guard holds the
// file's write lock (an open-description lock, released by the kernel when the process dies), and
// this process remembers the file as in use. The sweep deletes a partial file whose lock no running
// process holds, taking that lock itself while it deletes, and keeps the one-hour age rule only
// where the file system cannot tell. Archiving moves a file about to be replaced to a name built
// from a template and never overwrites anything on the way.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/copy_request.h"
#include "platform/file.h"
#include "provider/model/errors.h"
#include "runtime/asio.h"
#include "runtime/sleep.h"

namespace quarlane::engine {

namespace fs = platform::fs;

inline constexpr std::string_view PART_SUFFIX = ".quarlane-part";
inline constexpr std::int64_t kStalePartialAgeSecs = 3600;
// The longest file name, in bytes, of the usual file systems.
inline constexpr std::size_t kMaxNameBytes = 255;

// The partial files of this process: the number of the next partial name, and the names
// that armed guards hold. Every job of the process shares one (AppState keeps it).
class PartialFiles {
 public:
  // The partial-file path for a destination; every call takes a new number. The name is
  // "<name>.<n>.quarlane-part", <name> cut short where the whole would pass kMaxNameBytes.
  std::filesystem::path path_for(const std::filesystem::path& dest);
  // True while an armed guard holds the path. Partial names carry a number unique in the
  // process, so the name alone identifies one.
  bool in_use(const std::filesystem::path& path) const;

 private:
  friend class PartialFileGuard;
  void hold(const std::filesystem::path& path);
  void let_go(const std::filesystem::path& path);

  std::atomic<std::uint64_t> next_{0};
  mutable std::mutex mutex_;
  std::set<std::string> names_;
};

// A folder held open, shared by the steps of one file: its partial file's guard and its
// last step both work through it.
using HeldFolder = std::shared_ptr<const fs::File>;

// Deletes its partial file when dropped while armed, then lets go of `file` (a descriptor of
// the partial file, holding its write lock where there are locks), so the file is never
// unlocked while it exists. It deletes the name only while the name still leads to that
// file: a file someone else renamed over it is left alone (a guard given no file deletes
// nothing). Given the folder the file was created in, it works there, wherever that folder's
// path leads by then. While armed, the path counts as in use by this process. Disarming
// releases the lock, once every holder of `file()` has let go.
class PartialFileGuard {
 public:
  static PartialFileGuard create(std::shared_ptr<PartialFiles> files, std::filesystem::path partial,
                                 fs::File file = {}, HeldFolder folder = {});
  PartialFileGuard() = default;  // holds nothing
  PartialFileGuard(PartialFileGuard&& other) noexcept;
  PartialFileGuard& operator=(PartialFileGuard&&) = delete;
  PartialFileGuard(const PartialFileGuard&) = delete;
  ~PartialFileGuard();

  void disarm();
  bool armed() const { return !path_.empty(); }
  // The partial file, open, whatever its name leads to by now.
  const std::shared_ptr<const fs::File>& file() const { return file_; }

 private:
  PartialFileGuard(std::shared_ptr<PartialFiles> files, std::filesystem::path partial,
                   std::shared_ptr<const fs::File> file, HeldFolder folder)
      : files_(std::move(files)),
        path_(std::move(partial)),
        file_(std::move(file)),
        folder_(std::move(folder)) {}
  std::shared_ptr<PartialFiles> files_;
  std::filesystem::path path_;
  std::shared_ptr<const fs::File> file_;
  HeldFolder folder_;
};

// Whether `name` in the open `folder` (or the path `name`, with no folder) still leads to
// `file`: the same device and inode.
bool names_own_file(const HeldFolder& folder, const std::filesystem::path& name,
                    const fs::File& file);

// A partial file this copy created and owns: open for writing, deleted by its guard.
struct PartialFile {
  std::filesystem::path path;
  fs::File file;
  PartialFileGuard guard;
};

// Creates the partial file of `dest` under the first free partial path and takes its write
// lock (none where the file system has no locks); its guard holds a descriptor of it. An existing
// name is never opened: a link is not followed and another run's file is not shared. The file is
// made, and later deleted, through `folder`, the destination's folder held open, so a folder
// swapped for a link meanwhile leaves nothing behind.
Result<PartialFile, std::error_code> create_partial(const std::shared_ptr<PartialFiles>& files,
                                                    HeldFolder folder,
                                                    const std::filesystem::path& dest);
// The same with the destination's folder opened by its path (links followed).
Result<PartialFile, std::error_code> create_partial(const std::shared_ptr<PartialFiles>& files,
                                                    const std::filesystem::path& dest);

// Whole seconds since 1970-01-01 UTC in decimal; "0" before 1970.
std::string unix_now_string(const runtime::WallClock& clock);

std::string render_archive_name(std::string_view tpl, std::string_view name, std::string_view date,
                                std::string_view ext, std::uint32_t ver);

// The archive path that archiving `dest` tries first, from the name alone: a template that
// cannot name the archive fails here, before anything is fetched or moved.
Result<std::filesystem::path, provider::ProviderError> first_archive_path(
    const std::filesystem::path& dest, std::string_view tpl, std::string_view date);

// A file moved to its archive name: the folder it is in now, held open, its name there, and
// the path it has as the destination's folder joined with the rendered name.
struct ArchivedFile {
  fs::File folder;
  std::filesystem::path name;
  std::filesystem::path path;
};

// Moves the file `dest` names in `folder` (its folder held open) to its archive path (a free
// name; never over an existing file), on the calling thread. The rendered name is taken
// below the destination's folder, a leading "/" too; one that leaves the folder through ".."
// or has a piece ending like a partial file is refused and nothing moves. The archive's
// folders are reached from `folder` without leaving it and made there when missing: a link
// on the way out of it fails the move and names that link. A piece longer than
// kMaxNameBytes takes a shorter cut of the destination's name.
Result<ArchivedFile, provider::ProviderError> archive_existing_now(
    const fs::File& folder, const std::filesystem::path& dest, std::string_view tpl,
    std::string_view date);

// Asks whether a running process holds the write lock of the partial file `name` in a
// folder held open; when none does, the answer holds that lock for the sweep.
// fs::lock_existing in the app; tests stand in.
using PartialLockProbe =
    std::function<fs::LockedFile(const fs::File& folder, const std::filesystem::path& name)>;

// Whether the sweep deletes a partial file: at once when no running process holds it, never
// while one does, and after an hour (strictly more than kStalePartialAgeSecs since its last
// change) where the file system cannot tell.
bool partial_is_removable(fs::LockOutcome lock, std::chrono::system_clock::duration age);

// Whether `name` has the form of a partial file's name: "<name>.<n>.quarlane-part", <n> in
// digits. Only such names are ever swept.
bool is_partial_name(std::string_view name);

}  // namespace quarlane::engine
