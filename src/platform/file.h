// The operating system's file calls that the standard library lacks: one open-file type
// (`File`, closed when it goes), positional reads and writes, files created, matched,
// renamed and removed through their folder held open, folders and files reached below a held
// folder without leaving it and without following a link, a rename that never replaces, a
// delete that never removes a folder, whole-file write locks, and folder listings, whole with
// each entry's status or one name at a time. Errors come back as std::error_code.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quarlane::platform::fs {

// An open file, closed when the value goes out of scope.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  File& operator=(File&& other) noexcept;
  ~File() { close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();

 private:
  int fd_ = -1;
};

// Creates a new file for writing; errc::file_exists when anything is at the path already,
// a symbolic link included (it is never followed).
Result<File, std::error_code> create_new_for_writing(const std::filesystem::path& path);
// The folder at `path` (links followed), held open: names looked up through it stay in
// that folder even when its path comes to name another one.
Result<File, std::error_code> open_folder(const std::filesystem::path& path);
// create_new_for_writing (opened for reading too, so what was written can be read back
// through the same file), remove_file and names_file for a name inside an open folder.
Result<File, std::error_code> create_new_for_writing(const File& folder,
                                                     const std::filesystem::path& name);
std::error_code remove_file(const File& folder, const std::filesystem::path& name);
bool names_file(const File& folder, const std::filesystem::path& name, const File& file);

// Where the way to a folder below a held folder stopped: the error, and the way up to the
// name where it stopped (the link, for kThroughLink).
struct BeneathError {
  std::error_code code;
  std::filesystem::path where;
};

// The folder `below` (names relative to `root`; empty: `root` itself) reached from the open
// folder `root` without leaving it and without following any link (openat2's RESOLVE_BENEATH
// and RESOLVE_NO_SYMLINKS): a link anywhere on the way fails with kThroughLink and names the
// link, looked for again one name at a time; where none is found by then, or where the kernel
// saw the lookup cross out of `root`, the way changed meanwhile: kWayChanged, naming the way.
// With `create`, missing folders are made on the way, each in the one before it. Where the
// kernel has no openat2, the way is taken one name at a time (open_folder_stepwise). A ".." or
// a leading "/" in `below` is refused as invalid_argument.
Result<File, BeneathError> open_folder_beneath(const File& root, const std::filesystem::path& below,
                                               bool create);
// The same one name at a time, links never followed: the way where openat2 is missing.
Result<File, BeneathError> open_folder_stepwise(const File& root,
                                                const std::filesystem::path& below, bool create);
// The regular file `below` (at least a name) opened for reading from `root` as
// open_folder_beneath reaches a folder, a link at its own name included; anything but a
// regular file is refused as open_for_reading refuses it. open_file_stepwise: the same one
// name at a time.
Result<File, BeneathError> open_file_beneath(const File& root, const std::filesystem::path& below);
Result<File, BeneathError> open_file_stepwise(const File& root, const std::filesystem::path& below);

// What a file is, whatever path reached it (a link, a bind mount): its device and inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
Result<FileIdentity, std::error_code> identity(const File& file);

// Moves `from` in one open folder to `to` in another (or the same), replacing a file there.
std::error_code rename(const File& from_folder, const std::filesystem::path& from,
                       const File& to_folder, const std::filesystem::path& to);
// The same only when nothing exists at `to`; errc::file_exists otherwise.
std::error_code rename_no_replace(const File& from_folder, const std::filesystem::path& from,
                                  const File& to_folder, const std::filesystem::path& to);

// Opens a regular file for reading (links followed); anything else, a FIFO or a device
// included, is refused without waiting and without being read.
Result<File, std::error_code> open_for_reading(const std::filesystem::path& path);

// What a look at a file tells: its kind, its length and its last modification.
enum class FileKind { regular, folder, other };
struct FileStatus {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
  // The last modification: whole seconds since 1970 (negative before) and the nanoseconds
  // past them.
  std::int64_t modified_seconds = 0;
  std::uint32_t modified_nanoseconds = 0;
};

// The status of the file at `path` (links followed).
Result<FileStatus, std::error_code> status(const std::filesystem::path& path);
// The status of an open file.
Result<FileStatus, std::error_code> status(const File& file);
// The status of `name` in an open folder (a link not followed, so it is `other`).
Result<FileStatus, std::error_code> status(const File& folder, const std::filesystem::path& name);

// A file's status with what every write to it and every replacement of it changes: which
// file it is, its change time (which no call can set back) and its last modification. What
// was read from a file's bytes stands only while all of these are unchanged.
struct FileVersion {
  FileStatus status;
  FileIdentity identity;
  // The last change of the file or its status: whole seconds since 1970 (negative before)
  // and the nanoseconds past them.
  std::int64_t changed_seconds = 0;
  std::uint32_t changed_nanoseconds = 0;
};

// The version of `name` in an open folder (a link not followed, so it is `other`).
Result<FileVersion, std::error_code> version(const File& folder, const std::filesystem::path& name);
// The version of an open file.
Result<FileVersion, std::error_code> version(const File& file);

// One name in a folder, with its status (links not followed, so a link is `other`).
struct FolderEntry {
  std::string name;
  FileStatus status;
};

// The names of a folder held open, read as the system hands them out ("." and ".." left
// out), a buffer at a time: memory does not grow with the folder.
class FolderNames {
 public:
  static Result<FolderNames, std::error_code> open(const File& folder);
  FolderNames(FolderNames&& other) noexcept;
  FolderNames& operator=(FolderNames&&) = delete;
  FolderNames(const FolderNames&) = delete;
  ~FolderNames();

  // The next name, valid until the next call; none at the end.
  Result<std::optional<std::string_view>, std::error_code> next();
  // The folder being read, for looking at a name in it.
  int fd() const;

 private:
  struct Stream;  // the system's folder stream, closed with it
  explicit FolderNames(std::unique_ptr<Stream> stream);
  std::unique_ptr<Stream> stream_;
};

// The entries of the folder at `path` in the order the system gives them, "." and ".."
// left out, and so is a name gone before it could be looked at.
Result<std::vector<FolderEntry>, std::error_code> read_folder(const std::filesystem::path& path);
// The same for a folder held open.
Result<std::vector<FolderEntry>, std::error_code> read_folder(const File& folder);

std::error_code set_length(const File& file, std::uint64_t length);
// Writes every byte at `offset`; a write that accepts nothing is "write zero".
std::error_code write_all_at(const File& file, std::uint64_t offset, std::string_view bytes);
// Reads up to `size` bytes at the current position (or at `offset`); 0 means the end.
Result<std::size_t, std::error_code> read_some(const File& file, char* buffer, std::size_t size);
Result<std::size_t, std::error_code> read_some_at(const File& file, std::uint64_t offset,
                                                  char* buffer, std::size_t size);

// Deletes a file (or a link); a folder is never removed.
std::error_code remove_file(const std::filesystem::path& path);

// The last modification time of a file or link (links are not followed).
Result<std::chrono::system_clock::time_point, std::error_code> modified_time(
    const std::filesystem::path& path);

// Whole-file write locks owned by an open file description: held while any descriptor of
// that description is open, including duplicates, and released by the kernel when the last
// one closes, so a crash or a kill releases them too. They conflict between descriptions,
// within one process as well as across processes.
enum class LockOutcome {
  locked,          // this descriptor holds the lock
  held_elsewhere,  // another open description, of a running process, holds it
  cannot_tell,     // no lock support here, or the file could not be opened to ask
};

// Takes the write lock of `file` (open for writing) without waiting.
LockOutcome lock_for_writing(const File& file);

// Opens the file at `path` anew for writing (links not followed, nothing truncated) and
// tries to take its write lock; `file` holds the lock when the outcome is `locked`.
struct LockedFile {
  LockOutcome outcome = LockOutcome::cannot_tell;
  File file;
};
LockedFile lock_existing(const std::filesystem::path& path);
// The same for `name` in a folder held open.
LockedFile lock_existing(const File& folder, const std::filesystem::path& name);

// A second descriptor of the same open file description (it keeps its locks).
Result<File, std::error_code> duplicate(const File& file);

// True when `path` still names the file open as `file` (links not followed).
bool names_file(const std::filesystem::path& path, const File& file);

// The messages of "write zero" (a write that accepted no byte at all), "not a regular
// file" (a FIFO, a device or a socket where a file was to be read), "a link on the way" and
// "the way changed while it was looked up" (open_folder_beneath).
const std::error_category& file_category();
inline constexpr int kWriteZero = 1;
inline constexpr int kNotRegular = 2;
inline constexpr int kThroughLink = 3;
inline constexpr int kWayChanged = 4;

}  // namespace quarlane::platform::fs
