#include "watches/watch_compare.h"

#include <algorithm>
#include <numeric>
#include <thread>
#include <unordered_set>

#include "base/utf8.h"
#include "engine/hash_file.h"
#include "platform/file.h"
#include "runtime/bounded.h"
#include "runtime/runtime.h"

namespace quarlane::watches {
namespace {

struct LocalMetadata {
  bool found = false;
  // A FIFO, a device, a socket or a folder is never the file: it is not read.
  bool regular = false;
  std::uint64_t size = 0;
  // The last-write time in nanoseconds since 1970 (0 before): a cached hash answers only
  // for the very same write, so a file rewritten with the same size within one second
  // (as a sync does when it replaces a changed file) is hashed again.
  std::uint64_t modified = 0;
};

LocalMetadata read_metadata(const std::filesystem::path& path) {
  const auto status = platform::fs::status(path);
  if (!status) return {};
  const std::uint64_t modified =
      status->modified_seconds < 0
          ? 0
          : static_cast<std::uint64_t>(status->modified_seconds) * 1'000'000'000u +
                status->modified_nanoseconds;
  return {true, status->kind == platform::fs::FileKind::regular, status->size, modified};
}

// What the cache held for a file when its comparison began.
struct CachedHash {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  bool matches = false;  // the cached hash is the remote one
};

// What one comparison asks of the local file.
struct Looked {
  const std::filesystem::path& path;
  std::uint64_t size;              // the remote size
  const std::string* remote_hash;  // none: the size decides
  const std::optional<CachedHash>& cached;
  checksum::ChecksumKind kind;
  const engine::HashStop& stop;
};

struct LocalLook {
  FileState state = FileState::Changed;
  std::uint64_t modified = 0;
  std::optional<std::string> hashed;  // read from the file, for the cache
};

// The file's metadata and, when the sizes match, the cache cannot answer and a remote hash
// is known, its hash: all the file work of one comparison, on one blocking worker.
LocalLook look_at(const Looked& asked) {
  const LocalMetadata meta = read_metadata(asked.path);
  if (!meta.found) return {FileState::New};
  if (!meta.regular || meta.size != asked.size) return {FileState::Changed};
  if (asked.remote_hash == nullptr) return {FileState::Synced};
  const auto& cached = asked.cached;
  if (cached && cached->size == asked.size && cached->modified == meta.modified) {
    return {cached->matches ? FileState::Synced : FileState::Changed};
  }
  auto hash = engine::hash_file_blocking(asked.path, asked.kind, {}, asked.stop);
  if (!hash) return {FileState::Changed};
  const bool same = *hash == *asked.remote_hash;
  return {same ? FileState::Synced : FileState::Changed, meta.modified, std::move(*hash)};
}

// Files compared at once: enough to keep every processor hashing, well within the
// blocking pool, so other commands' file work still finds a thread.
std::size_t compares_at_once() { return std::max(2u, std::thread::hardware_concurrency()); }

// What the files of one compare_files share; its children run on the caller's strand.
struct CompareRun {
  engine::HashCache& cache;
  checksum::ChecksumKind kind;
  const std::vector<Comparison>& files;
  bool quick;
  const engine::HashStop& stop;
  const std::function<void(std::size_t, FileState)>& found;
  std::vector<std::optional<FileState>> states;
  std::size_t handed_on = 0;
};

Task<void> compare_one(CompareRun& run, std::size_t index) {
  const Comparison& file = run.files[index];
  auto comparing = file_state(run.cache, run.kind, *file.entry, file.local, run.quick, run.stop);
  run.states[index] = co_await std::move(comparing);
  while (run.handed_on < run.states.size() && run.states[run.handed_on]) {
    run.found(run.handed_on, *run.states[run.handed_on]);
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

std::string local_path_text(const std::string& dest, std::string_view relative,
                            const std::optional<std::filesystem::path>& mapped) {
  if (mapped) return utf8_lossy(mapped->native());
  std::string shown = dest;
  if (!shown.empty() && shown.back() != '/') shown += '/';
  shown += relative;
  return utf8_lossy(shown);
}

std::uint64_t remote_size(const provider::RemoteEntry& entry) { return entry.size.value_or(0); }

std::string last_segment(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Task<FileState> file_state(engine::HashCache& cache, checksum::ChecksumKind kind,
                           const provider::RemoteEntry& entry,
                           std::optional<std::filesystem::path> local, bool quick,
                           engine::HashStop stop) {
  if (!local) co_return FileState::New;
  const bool by_hash = !quick && entry.content_hash;
  // The cache is asked before the file is looked at, so that a file it cannot answer for
  // costs one blocking call (metadata and hash) as one it answers for does (metadata).
  std::string key;
  std::optional<CachedHash> cached;
  if (by_hash) {
    key = engine::hash_cache_key(kind, *local);
    auto entries = co_await cache.lock();
    const auto it = entries->find(key);
    if (it != entries->end()) {
      cached =
          CachedHash{it->second.size, it->second.modified, it->second.hash == *entry.content_hash};
    }
  }
  const Looked looked{
      *local, remote_size(entry), by_hash ? &*entry.content_hash : nullptr, cached, kind, stop};
  auto look = [&looked] { return look_at(looked); };
  auto looking = co_await runtime::run_blocking(look);
  // A look whose blocking work failed counts as a metadata read that failed.
  if (!looking) co_return FileState::New;
  LocalLook seen = std::move(*looking);
  if (seen.hashed) {
    auto entries = co_await cache.lock();
    entries->insert_or_assign(std::move(key), engine::HashCacheEntry{looked.size, seen.modified,
                                                                     std::move(*seen.hashed)});
  }
  co_return seen.state;
}

Task<void> compare_files(engine::HashCache& cache, checksum::ChecksumKind kind,
                         const ComparedFolder& folder, const std::vector<Comparison>& files,
                         bool quick, engine::HashStop stop,
                         const std::function<void(std::size_t, FileState)>& found) {
  CompareRun run{cache, kind, files, quick, stop, found, {}, 0};
  run.states.resize(files.size());
  std::vector<std::size_t> indexes(files.size());
  std::iota(indexes.begin(), indexes.end(), std::size_t{0});
  auto start = [&run](std::size_t index) { return compare_one(run, index); };
  co_await runtime::for_each_bounded(compares_at_once(), indexes, start);
  if (stop && stop()) co_return;
  // A file that maps to a local path and is not "new" was found there.
  std::unordered_set<std::string> present;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].local && run.states[i] != FileState::New) {
      present.insert(utf8_lossy(files[i].local->native()));
    }
  }
  co_await engine::forget_gone_files(cache, utf8_lossy(folder.dest), folder.recursive,
                                     std::move(present));
}

}  // namespace quarlane::watches
