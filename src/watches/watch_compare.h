// The per-file comparison shared by the watch scan and the one-way sync: where a remote
// file belongs under the local folder, and whether its local copy is missing ("new"),
// different ("changed") or the same ("synced"). Remote names are someone else's text: a
// relative path with an empty, "." or ".." piece, a backslash or a NUL maps to no local
// path at all, so nothing outside the local folder is ever looked at.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checksum/checksum.h"
#include "engine/hash_cache.h"
#include "engine/hash_file.h"
#include "provider/model/records.h"
#include "runtime/asio.h"

namespace quarlane::watches {

// Duplicate: a later remote file of a local path an earlier one of the listing owns; it is
// never compared.
enum class FileState { New, Changed, Synced, Duplicate };

// "new", "changed", "synced", "duplicate".
std::string_view state_text(FileState state);

// The part of `path` below `root`: the rest after root + "/" when path starts with exactly
// that, else path without its leading "/" characters.
std::string relative_path(std::string_view root, std::string_view path);

// `dest` with each "/"-separated piece of `relative` appended as one component, empty and
// "." pieces dropped; none when a piece is ".." or holds a backslash or a NUL, or when no
// piece is left (that would name `dest` itself).
std::optional<std::filesystem::path> local_path(const std::string& dest, std::string_view relative);

// A name that is one plain path piece: not empty, "." or "..", and without "/", "\" or
// NUL. A remote file whose name is not is refused, in a folder run as when copied alone.
bool is_plain_name(std::string_view name);

// The names of a listing that are not plain: a file so named, or lying below a listed folder
// so named (a Frame.io folder may be called "x/y"), is refused, in a folder run as when
// copied alone, so a name never makes a folder the provider does not have. So are a file
// and a folder whose name the listing cut (RemoteEntry::name_cut), and what lies below them.
class UnplainNames {
 public:
  explicit UnplainNames(const std::vector<provider::RemoteEntry>& listed);

  bool refuses(const provider::RemoteEntry& file) const;

 private:
  std::vector<std::string> folders_;  // each such folder's path with "/" after it
};

// The local path as the page is shown it, converted lossily to UTF-8. For a relative path
// that maps to nothing, dest and the relative text joined for display only.
std::string local_path_text(const std::string& dest, std::string_view relative,
                            const std::optional<std::filesystem::path>& mapped);

// The remote size, 0 when the listing gives none.
std::uint64_t remote_size(const provider::RemoteEntry& entry);

// The last "/"-separated segment of a remote path.
std::string last_segment(const std::string& path);

// The state of one remote file against its local path (none: "new", nothing is read).
// Reads the metadata (following links) and, when sizes match, not quick and the remote
// side has a hash, the local hash, cached by size and exact last-write time. Anything but
// a regular file there (a FIFO, a device, a folder) is "changed" and never opened; a
// hashing that `stop` ends counts as a file that cannot be read ("changed").
Task<FileState> file_state(engine::HashCache& cache, checksum::ChecksumKind kind,
                           const provider::RemoteEntry& entry,
                           std::optional<std::filesystem::path> local, bool quick,
                           engine::HashStop stop = {});

// One remote file of a comparison and its local path (none: it maps to no local path).
struct Comparison {
  const provider::RemoteEntry* entry = nullptr;
  std::optional<std::filesystem::path> local;
};

// The local folder a comparison looks at (as given, and whether at any depth or directly
// in it only): after the comparison the hash cache forgets its files that are gone.
struct ComparedFolder {
  std::string dest;
  bool recursive = false;
};

// file_state of every file, several at once (each hashing on a blocking worker), handing
// each state to found(index, state) on the caller's strand in the files' order, as soon as
// it and every state before it are known. Then, unless `stop` says so, forgets the cached
// hashes of files in `folder` that are gone.
Task<void> compare_files(engine::HashCache& cache, checksum::ChecksumKind kind,
                         const ComparedFolder& folder, const std::vector<Comparison>& files,
                         bool quick, engine::HashStop stop,
                         const std::function<void(std::size_t, FileState)>& found);

}  // namespace quarlane::watches
