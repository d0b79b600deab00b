// The per-file comparison shared by the watch scan and the one-way sync: where a remote
// file belongs under the local folder, and whether its local copy is missing ("new"),
// different ("changed") or the same ("synced"), or whether the run refuses the file without
// a request ("refused"). Remote names are someone else's text: a relative path with an empty,
// "." or ".." piece, a backslash or a NUL maps to no local path at all, so nothing outside
// the local folder is ever looked at; below the folder the user chose, local files are
// reached following no link, as the copy reaches them.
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
#include "engine/job_folders.h"
#include "provider/model/errors.h"
#include "provider/model/records.h"
#include "runtime/asio.h"

namespace quarlane::watches {

// Duplicate: a remote file of a local path another file of the listing owns; it is never
// compared. Refused: a file the run fails without a request, whatever the local side holds
// (its name) or because of it (a link on its local way).
enum class FileState { New, Changed, Synced, Duplicate, Refused };

// "new", "changed", "synced", "duplicate", "refused".
std::string_view state_text(FileState state);

// The state of one file and, when it is refused, the error the run fails it with.
struct Verdict {
  FileState state = FileState::New;
  std::optional<provider::ProviderError> refusal;
};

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

// The remote size, 0 when the listing gives none.
std::uint64_t remote_size(const provider::RemoteEntry& entry);

// The last "/"-separated segment of a remote path.
std::string last_segment(const std::string& path);

// One remote file of a comparison: its local path (none: its name maps to none) and, when
// the run refuses it whatever the local side holds, the error it fails it with.
struct Comparison {
  const provider::RemoteEntry* entry = nullptr;
  std::optional<std::filesystem::path> local;
  std::optional<provider::ProviderError> refusal;
};

// The comparison of `file`, a kept entry of the listing of `remote_root`, under `dest`: a
// name that is not plain ("unsafe file name"), a path that maps to no local one, and a local
// path that no copy takes (`engine::checked_destination`) are refused.
Comparison comparison_of(const provider::RemoteEntry& file, const std::string& dest,
                         std::string_view remote_root, const UnplainNames& unplain);

// The local path as the page is shown it, converted lossily to UTF-8; "" for none.
std::string local_path_text(const Comparison& file);

// A local file looked at: its folder's place beneath the chosen folder, its name there, and
// its path (the key of its cached hash).
struct LocalFile {
  engine::Place place;
  std::filesystem::path name;
  std::filesystem::path path;
};

// The state of one remote file against its local file (none: "new", nothing is read). The
// file's folder is reached beneath the chosen folder following no link: a link on the way
// refuses the file with the copy's own error. Reads the metadata of the name itself (a link
// there is not followed) and, when sizes match, not quick and the remote side has a hash,
// the local hash, cached for the very version of the file it was read from. Anything but a
// regular file there (a link, a FIFO, a device, a folder) is never opened and is refused, as
// no copy replaces it; a hashing that `stop` ends counts as a file that cannot be read
// ("changed").
Task<Verdict> file_state(engine::HashCache& cache, checksum::ChecksumKind kind,
                         const provider::RemoteEntry& entry, std::optional<LocalFile> local,
                         bool quick, engine::HashStop stop = {});

// The local folder a comparison looks at: `chosen`, the folder the user chose (links followed
// to it, none below it; empty: `dest` itself), and `dest` below it (or it), whose files'
// cached hashes are forgotten when gone (at any depth, or directly in it only).
struct ComparedFolder {
  std::string dest;
  bool recursive = false;
  std::filesystem::path chosen;
};

// The verdict of every file, several at once (each look on a blocking worker), handed to
// found(index, verdict) on the caller's strand in the files' order, as soon as it and every
// verdict before it are known. Of files that name one local file (as the copy keys its
// destinations), the one the local file matches ("synced") owns it, else the first listed;
// the others are "duplicate", so a service that reorders them changes nothing. Then, unless
// `stop` says so, forgets the cached hashes of files in `folder` that are gone.
Task<void> compare_files(engine::HashCache& cache, checksum::ChecksumKind kind,
                         const ComparedFolder& folder, const std::vector<Comparison>& files,
                         bool quick, engine::HashStop stop,
                         const std::function<void(std::size_t, const Verdict&)>& found);

}  // namespace quarlane::watches
