/*
 * Decides whether a remote entry's local copy is new, changed or synced, and maps remote paths
 * onto local ones. relative_path strips a watched root, local_path joins what is left under a
 * destination folder while refusing unsafe pieces, and file_state stats the local file on a
 * blocking thread. file_state then compares sizes, and only when needed compares a cached content
 * hash. A missing file counts as New; a non-regular file, or any size or hash mismatch, counts as
 * Changed.
 */
#include "lib/watch_compare.h"

#include <sys/stat.h>

#include "base/utf8.h"
#include "engine/hash_file.h"
#include "runtime/runtime.h"

namespace quarlane::lib {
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

// Any stat failure, a missing file included, answers the default record with found false.
LocalMetadata read_metadata(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  const auto& t = info.st_mtim;
  // A time before 1970 counts as 0; for example 5 s and 20 ns give 5'000'000'020.
  const std::uint64_t modified =
      t.tv_sec < 0 ? 0
                   : static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
                         static_cast<std::uint64_t>(t.tv_nsec);
  return {true, S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_size), modified};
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
  }
  return "new";
}

std::string relative_path(std::string_view root, std::string_view path) {
  // The root is stripped only at a slash boundary: root "/a" and path "/a/b" give "b", but "/ab/c"
  // loses only its leading slash and gives "ab/c".
  if (!root.empty() && path.size() > root.size() && path.substr(0, root.size()) == root &&
      path[root.size()] == '/') {
    return std::string(path.substr(root.size() + 1));
  }
  return std::string(trim_leading_slashes(path));
}

std::optional<std::filesystem::path> local_path(const std::string& dest, std::string_view relative) {
  std::filesystem::path out(dest);
  bool named = false;
  for (;;) {
    const std::size_t slash = relative.find('/');
    const std::string_view piece = relative.substr(0, slash);
    // A ".." piece, or a piece holding a backslash or NUL byte, refuses the whole path; "." pieces
    // and the empty pieces that doubled slashes leave are skipped.
    if (piece == ".." || piece.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
      return std::nullopt;
    }
    if (!piece.empty() && piece != ".") {
      out /= std::string(piece);
      named = true;
    }
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  // A path made only of slashes or dots names nothing under dest, so it has no local place.
  if (!named) return std::nullopt;
  return out;
}

std::string local_path_text(const std::string& dest, std::string_view relative,
                            const std::optional<std::filesystem::path>& mapped) {
  // The mapped path is shown when there is one; otherwise dest and relative are joined as text,
  // with one slash between them.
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
  const std::filesystem::path& path = *local;
  auto read = [&path]() noexcept {
    try {
      return read_metadata(path);
    } catch (...) {
      return LocalMetadata{};
    }
  };
  const LocalMetadata meta = co_await runtime::run_blocking(read);
  if (!meta.found) co_return FileState::New;
  if (!meta.regular) co_return FileState::Changed;
  const std::uint64_t size = remote_size(entry);
  if (meta.size != size) co_return FileState::Changed;
  // A quick comparison, or a remote entry with no content hash, settles on size alone.
  if (quick || !entry.content_hash) co_return FileState::Synced;
  auto hashing =
      engine::cached_file_hash(cache, kind, *local, size, meta.modified, std::move(stop));
  const auto hash = co_await std::move(hashing);
  // A failed or stopped hash reports Changed rather than Synced.
  if (!hash) co_return FileState::Changed;
  co_return *hash == *entry.content_hash ? FileState::Synced : FileState::Changed;
}

}  // namespace quarlane::lib
