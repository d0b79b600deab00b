#include "watches/watch_compare.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <numeric>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/utf8.h"
#include "engine/copy_job.h"
#include "engine/hash_file.h"
#include "platform/file.h"
#include "runtime/bounded.h"
#include "runtime/runtime.h"

namespace quarlane::watches {
namespace {

namespace fs = platform::fs;
using provider::ProviderError;

// What the cache held for a file when its comparison began.
struct CachedHash {
  engine::HashedVersion version;
  bool matches = false;  // the cached hash is the remote one
};

class ReachedFolders;

// What one comparison asks of the local file.
struct Looked {
  const LocalFile& local;
  std::uint64_t size;              // the remote size
  const std::string* remote_hash;  // none: the size decides
  const std::optional<CachedHash>& cached;
  checksum::ChecksumKind kind;
  const engine::HashStop& stop;
  ReachedFolders* folders;  // none: each look reaches its folder
};

struct LocalLook {
  Verdict verdict;
  std::optional<engine::HashCacheEntry> hashed;  // read from the file, for the cache
};

LocalLook verdict(FileState state) { return {Verdict{state, std::nullopt}, std::nullopt}; }

// The folder of `local`, reached as the copy reaches it; a failure is a refusal where a link
// stands on the way (with the copy's own words), else nothing is there yet.
Result<engine::HeldFolder, LocalLook> reach(const LocalFile& local) {
  auto folder = engine::reach_folder(local.place, false);
  if (folder) return std::move(*folder);
  const auto chosen = local.place.chosen->hold();
  if (!chosen) return fail(verdict(FileState::New));
  const auto again = fs::open_folder_beneath(**chosen, local.place.below, false);
  if (!again && again.error().code == std::error_code(fs::kThroughLink, fs::file_category())) {
    return fail(LocalLook{Verdict{FileState::Refused, std::move(folder.error())}, std::nullopt});
  }
  return fail(verdict(FileState::New));
}

// The folders a comparison has reached below the chosen one, kept for the next files of the
// same folder (the files of one folder mostly come together): only the few used last, so a
// comparison holds a bounded number of descriptors whatever the number of its folders. From
// any blocking worker.
class ReachedFolders {
 public:
  explicit ReachedFolders(std::size_t keep) : keep_(keep) {}

  Result<engine::HeldFolder, LocalLook> reach(const LocalFile& local) {
    const std::string& below = local.place.below.native();
    if (below.empty()) return watches::reach(local);  // the chosen folder, held already
    {
      const std::lock_guard lock(mutex_);
      const auto kept = std::find_if(kept_.begin(), kept_.end(), [&below](const auto& folder) {
        return folder.first == below;
      });
      if (kept != kept_.end()) {
        kept_.splice(kept_.begin(), kept_, kept);
        return kept->second;
      }
    }
    auto folder = watches::reach(local);
    if (!folder) return folder;
    const std::lock_guard lock(mutex_);
    kept_.emplace_front(below, *folder);
    if (kept_.size() > keep_) kept_.pop_back();
    return folder;
  }

 private:
  const std::size_t keep_;
  std::mutex mutex_;
  std::list<std::pair<std::string, engine::HeldFolder>> kept_;  // the last used first
};

// The file's metadata and, when the sizes match, the cache cannot answer and a remote hash
// is known, its hash: all the file work of one comparison, on one blocking worker.
LocalLook look_at(const Looked& asked) {
  auto folder = asked.folders != nullptr ? asked.folders->reach(asked.local) : reach(asked.local);
  if (!folder) return std::move(folder.error());
  const auto seen = fs::version(**folder, asked.local.name);
  if (!seen) return verdict(FileState::New);
  // A link, a FIFO, a device or a folder there is never read, and no copy replaces it.
  if (seen->status.kind != fs::FileKind::regular) {
    return {Verdict{FileState::Refused, engine::not_a_regular_file(asked.local.path)}, {}};
  }
  if (seen->status.size != asked.size) return verdict(FileState::Changed);
  if (asked.remote_hash == nullptr) return verdict(FileState::Synced);
  if (asked.cached && asked.cached->version == engine::hashed_version(*seen)) {
    return verdict(asked.cached->matches ? FileState::Synced : FileState::Changed);
  }
  // The file read must be the one found beneath the chosen folder, whatever its path leads
  // to by now; its version is taken before its first byte is read.
  const auto file = fs::open_for_reading(asked.local.path);
  if (!file) return verdict(FileState::Changed);
  const auto held = fs::version(*file);
  if (!held || held->identity != seen->identity) return verdict(FileState::Changed);
  auto hash = engine::hash_open_file_blocking(*file, held->status.size, asked.kind, asked.stop);
  if (!hash) return verdict(FileState::Changed);
  const bool same = *hash == *asked.remote_hash;
  return {Verdict{same ? FileState::Synced : FileState::Changed, std::nullopt},
          engine::HashCacheEntry{engine::hashed_version(*held), std::move(*hash)}};
}

// file_state, the folders reached kept in `folders` when there is one.
Task<Verdict> state_of(engine::HashCache& cache, checksum::ChecksumKind kind,
                       const provider::RemoteEntry& entry, const std::optional<LocalFile>& local,
                       bool quick, const engine::HashStop& stop, ReachedFolders* folders) {
  if (!local) co_return Verdict{};
  const bool by_hash = !quick && entry.content_hash;
  // The cache is asked before the file is looked at, so that a file it cannot answer for
  // costs one blocking call (metadata and hash) as one it answers for does (metadata).
  std::string key;
  std::optional<CachedHash> cached;
  if (by_hash) {
    key = engine::hash_cache_key(kind, local->path);
    auto entries = co_await cache.lock();
    const auto it = entries->find(key);
    if (it != entries->end()) {
      cached = CachedHash{it->second.version, it->second.hash == *entry.content_hash};
    }
  }
  const Looked looked{
      *local, remote_size(entry), by_hash ? &*entry.content_hash : nullptr, cached, kind, stop,
      folders};
  auto look = [&looked] { return look_at(looked); };
  auto looking = co_await runtime::run_blocking(look);
  // A look whose blocking work failed counts as a metadata read that failed.
  if (!looking) co_return Verdict{};
  LocalLook seen = std::move(*looking);
  if (seen.hashed) {
    auto entries = co_await cache.lock();
    entries->insert_or_assign(std::move(key), std::move(*seen.hashed));
  }
  co_return std::move(seen.verdict);
}

// Files compared at once: enough to keep every processor hashing, well within the
// blocking pool, so other commands' file work still finds a thread.
std::size_t compares_at_once() { return std::max(2u, std::thread::hardware_concurrency()); }

// Where the files of a comparison lie: each one's local file (none: it is not looked at),
// and the files grouped by the local file they name: the first file of each group in
// listing order, and after each file the next one of its group.
struct Placed {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::optional<LocalFile>> locals;
  std::vector<std::size_t> firsts;
  std::vector<std::size_t> next;
};

// On a blocking worker: the chosen folder is opened once, and each file placed beneath it
// and keyed as the copy keys its destinations (nothing is made).
Placed place_files(const ComparedFolder& folder, const std::vector<Comparison>& files) {
  std::vector<std::string_view> dests;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].local && !files[i].refusal) {
      dests.push_back(files[i].local->native());
      at.push_back(i);
    }
  }
  const std::filesystem::path chosen =
      folder.chosen.empty() ? std::filesystem::path(folder.dest) : folder.chosen;
  engine::JobFolders placed = engine::open_job_folders(dests, chosen, false);
  Placed out;
  out.locals.resize(files.size());
  out.next.assign(files.size(), Placed::kNone);
  // Each key's last file so far, where the next one of its group is linked.
  std::unordered_map<std::string_view, std::size_t> last_of_key;
  last_of_key.reserve(at.size());
  for (std::size_t i = 0, k = 0; i < files.size(); ++i) {
    if (k == at.size() || at[k] != i) {
      out.firsts.push_back(i);
      continue;
    }
    if (auto& place = placed.places[k]) {
      const std::string& path = files[i].local->native();
      out.locals[i] = LocalFile{std::move(*place), path.substr(path.rfind('/') + 1), path};
    }
    const auto [last, first] = last_of_key.try_emplace(placed.keys[k], i);
    if (first) {
      out.firsts.push_back(i);
    } else {
      out.next[last->second] = i;
      last->second = i;
    }
    ++k;
  }
  return out;
}

// What the files of one compare_files share; its children run on the caller's strand.
struct CompareRun {
  engine::HashCache& cache;
  checksum::ChecksumKind kind;
  const std::vector<Comparison>& files;
  Placed placed;
  bool quick;
  const engine::HashStop& stop;
  const std::function<void(std::size_t, const Verdict&)>& found;
  std::vector<std::optional<Verdict>> verdicts;
  std::size_t handed_on = 0;
  ReachedFolders folders{compares_at_once()};
};

Task<Verdict> verdict_of(CompareRun& run, std::size_t index) {
  const Comparison& file = run.files[index];
  if (file.refusal) co_return Verdict{FileState::Refused, file.refusal};
  co_return co_await state_of(run.cache, run.kind, *file.entry, run.placed.locals[index], run.quick,
                              run.stop, &run.folders);
}

// The files of one group, one after another until the local file matches one of them.
Task<void> compare_group(CompareRun& run, std::size_t first) {
  std::size_t owner = first;
  Verdict owned;
  for (std::size_t i = first; i != Placed::kNone; i = run.placed.next[i]) {
    auto comparing = verdict_of(run, i);
    Verdict found = co_await std::move(comparing);
    const bool matches = found.state == FileState::Synced;
    if (i == first || matches) {
      owner = i;
      owned = std::move(found);
    }
    if (matches) break;
  }
  for (std::size_t i = first; i != Placed::kNone; i = run.placed.next[i]) {
    if (i != owner) run.verdicts[i] = Verdict{FileState::Duplicate, std::nullopt};
  }
  run.verdicts[owner] = std::move(owned);
  while (run.handed_on < run.verdicts.size() && run.verdicts[run.handed_on]) {
    run.found(run.handed_on, *run.verdicts[run.handed_on]);
    ++run.handed_on;
  }
}

std::string_view trim_leading_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

}  // namespace

std::string_view state_text(FileState state) {
  switch (state) {
    case FileState::New:
      return "new";
    case FileState::Changed:
      return "changed";
    case FileState::Synced:
      return "synced";
    case FileState::Duplicate:
      return "duplicate";
    case FileState::Refused:
      return "refused";
  }
  return "new";
}

std::string relative_path(std::string_view root, std::string_view path) {
  if (!root.empty() && path.size() > root.size() && path.substr(0, root.size()) == root &&
      path[root.size()] == '/') {
    return std::string(path.substr(root.size() + 1));
  }
  return std::string(trim_leading_slashes(path));
}

std::optional<std::filesystem::path> local_path(const std::string& dest,
                                                std::string_view relative) {
  std::filesystem::path out(dest);
  bool named = false;
  for (;;) {
    const std::size_t slash = relative.find('/');
    const std::string_view piece = relative.substr(0, slash);
    if (piece == ".." ||
        piece.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
      return std::nullopt;
    }
    if (!piece.empty() && piece != ".") {
      out /= std::string(piece);
      named = true;
    }
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  if (!named) return std::nullopt;
  return out;
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

UnplainNames::UnplainNames(const std::vector<provider::RemoteEntry>& listed) {
  for (const auto& entry : listed) {
    if (entry.kind == provider::EntryKind::Folder &&
        (entry.name_cut || !is_plain_name(entry.name))) {
      folders_.push_back(entry.path + "/");
    }
  }
}

bool UnplainNames::refuses(const provider::RemoteEntry& file) const {
  if (file.name_cut || !is_plain_name(file.name)) return true;
  return std::any_of(folders_.begin(), folders_.end(),
                     [&file](const std::string& folder) { return file.path.starts_with(folder); });
}

Comparison comparison_of(const provider::RemoteEntry& file, const std::string& dest,
                         std::string_view remote_root, const UnplainNames& unplain) {
  if (unplain.refuses(file)) return {&file, std::nullopt, ProviderError::io("unsafe file name")};
  auto local = local_path(dest, relative_path(remote_root, file.path));
  if (!local) {
    return {&file, std::nullopt,
            ProviderError::io("remote path does not map to a file under the destination folder: " +
                              file.path)};
  }
  auto checked = engine::checked_destination(local->native());
  if (!checked) return {&file, std::move(local), std::move(checked).error()};
  return {&file, std::move(local), std::nullopt};
}

std::string local_path_text(const Comparison& file) {
  return file.local ? utf8_lossy(file.local->native()) : std::string();
}

std::uint64_t remote_size(const provider::RemoteEntry& entry) { return entry.size.value_or(0); }

std::string last_segment(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Task<Verdict> file_state(engine::HashCache& cache, checksum::ChecksumKind kind,
                         const provider::RemoteEntry& entry, std::optional<LocalFile> local,
                         bool quick, engine::HashStop stop) {
  co_return co_await state_of(cache, kind, entry, local, quick, stop, nullptr);
}

Task<void> compare_files(engine::HashCache& cache, checksum::ChecksumKind kind,
                         const ComparedFolder& folder, const std::vector<Comparison>& files,
                         bool quick, engine::HashStop stop,
                         const std::function<void(std::size_t, const Verdict&)>& found) {
  auto placing = [&folder, &files] { return place_files(folder, files); };
  auto placed = co_await runtime::run_blocking(placing);
  // Where the local side cannot be looked at, nothing is found there.
  if (!placed) {
    placed = Placed{};
    placed->locals.resize(files.size());
    placed->next.assign(files.size(), Placed::kNone);
    placed->firsts.resize(files.size());
    std::iota(placed->firsts.begin(), placed->firsts.end(), std::size_t{0});
  }
  CompareRun run{cache, kind, files, std::move(*placed), quick, stop, found, {}, 0};
  run.verdicts.resize(files.size());
  auto start = [&run](std::size_t first) { return compare_group(run, first); };
  co_await runtime::for_each_bounded(compares_at_once(), run.placed.firsts, start);
  if (stop && stop()) co_return;
  // A file found there, changed or not.
  std::unordered_set<std::string> present;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileState state = run.verdicts[i]->state;
    if (files[i].local && (state == FileState::Changed || state == FileState::Synced)) {
      present.insert(utf8_lossy(files[i].local->native()));
    }
  }
  co_await engine::forget_gone_files(cache, utf8_lossy(folder.dest), folder.recursive,
                                     std::move(present));
}

}  // namespace quarlane::watches
