/*
 * Implements the declared file calls on Linux with raw system calls, turning each failure into a
 * std::error_code taken from errno or from file_category's own codes. A lookup below a held folder
 * first goes through openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS. Where the kernel
 * answers ENOSYS, it walks one name at a time with O_NOFOLLOW instead, and opened_beneath looks at
 * the way again to report a failed lookup as a link or as a changed way. A file to be read is
 * opened non-blocking, its kind is checked on the open descriptor, and only then is it made
 * blocking again. Locks are open-file-description locks.
 */
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "platform/file.h"

namespace quarlane::platform::fs {
namespace {

// Reads errno when called, so it must come before any other call that could change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Only regular files and folders are told apart; a link (from a no-follow look), a FIFO, a socket
// or a device all become `other`.
FileStatus status_of(const struct stat& st) {
  FileStatus status;
  status.kind = S_ISREG(st.st_mode)   ? FileKind::regular
                : S_ISDIR(st.st_mode) ? FileKind::folder
                                      : FileKind::other;
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.modified_seconds = st.st_mtim.tv_sec;
  status.modified_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  return status;
}

// The kernel updates ctime on every write or status change, and utimensat cannot set it back.
// Together with device and inode, this catches a file changed or replaced in place.
FileVersion version_of(const struct stat& st) {
  FileVersion version;
  version.status = status_of(st);
  version.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  version.changed_seconds = st.st_ctim.tv_sec;
  version.changed_nanoseconds = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
  return version;
}

class FileCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "file"; }
  // Codes 1 to 4 are kWriteZero to kWayChanged; any other number gives "unknown error".
  std::string message(int code) const override {
    switch (code) {
      case kWriteZero:
        return "write zero";
      case kNotRegular:
        return "not a regular file";
      case kThroughLink:
        return "a link on the way";
      case kWayChanged:
        return "the way changed while it was looked up";
    }
    return "unknown error";
  }
};

// An O_PATH descriptor only serves as a base for *at lookups and for fstat. O_DIRECTORY makes
// anything but a folder fail with ENOTDIR.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
// A regular file opened for reading; non-blocking, so that a FIFO does not wait for a
// writer (it is refused once open).
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// `way` below `root`, never leaving it and following no link (see open_folder_beneath);
// -1 with errno.
int open_beneath(int root, const char* way, int flags) {
  // The fields left unset stay zero; openat2 refuses a nonzero mode without O_CREAT.
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  // EAGAIN: a rename elsewhere raced the lookup; it is tried again a few times.
  for (int tries = 0;; ++tries) {
    const long fd = ::syscall(SYS_openat2, root, way, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // An EAGAIN on tries 0 to 7 loops, and an EAGAIN when tries is 8 returns -1, nine calls in
    // all. EINTR always loops.
    if ((errno != EAGAIN || tries == 8) && errno != EINTR) return -1;
  }
}

// A failed fstatat counts as no link.
bool is_link(int folder, const char* name) {
  struct stat st {};
  return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The names of `below`, or none when it climbs or is absolute.
std::optional<std::vector<std::filesystem::path>> names_of(const std::filesystem::path& below) {
  std::vector<std::filesystem::path> names;
  // has_root_path refuses a leading "/". Empty parts (from "a//b" or a trailing "/") and "." are
  // dropped, so "a/./b/" gives {a, b}. Any "..", even "a/../b", gives none.
  if (below.has_root_path()) return std::nullopt;
  for (const auto& name : below) {
    if (name == "..") return std::nullopt;
    if (!name.empty() && name != ".") names.push_back(name);
  }
  return names;
}

Result<File, BeneathError> refused(std::error_code code, std::filesystem::path where) {
  return fail(BeneathError{code, std::move(where)});
}

// The first link on the way to `names`, looked at one name at a time from `root`; empty when
// there is none (the way changed since).
std::filesystem::path first_link(int root, const std::vector<std::filesystem::path>& names) {
  std::filesystem::path way;
  // A fresh descriptor of `root`'s "." starts the walk from the same base openat2 used.
  File folder(::openat(root, ".", kFolderFlags));
  if (!folder.is_open()) return {};
  for (const auto& name : names) {
    way /= name;
    // The name is looked at before it is opened, so a link is reported by its way and not as an
    // open failure.
    if (is_link(folder.fd(), name.c_str())) return way;
    File next(::openat(folder.fd(), name.c_str(), kFolderFlags | O_NOFOLLOW));
    // A name that can no longer be opened as a folder means the way changed after the kernel's
    // lookup: empty, so the caller reports kWayChanged.
    if (!next.is_open()) return {};
    folder = std::move(next);
  }
  return {};
}

// What a failed lookup below `root` stopped at. A link is named only where one is found on
// the way when it is looked at again; else the way changed meanwhile (a folder moved or
// swapped), as it did too when the kernel saw the lookup cross out of `root` (EXDEV).
Result<File, BeneathError> opened_beneath(int root, const std::vector<std::filesystem::path>& names,
                                          const std::filesystem::path& way, int fd) {
  // errno is read only on failure, so this must run straight after open_beneath, with no call in
  // between.
  if (fd >= 0) return File(fd);
  // ELOOP is what RESOLVE_NO_SYMLINKS gives on meeting a link. For "a/b/c" with b a link, the walk
  // names "a/b" as kThroughLink. If b has meanwhile become a real folder, the result is
  // kWayChanged naming "a/b/c".
  if (errno == ELOOP) {
    std::filesystem::path link = first_link(root, names);
    if (!link.empty()) return refused({kThroughLink, file_category()}, std::move(link));
    return refused({kWayChanged, file_category()}, way);
  }
  if (errno == EXDEV) return refused({kWayChanged, file_category()}, way);
  return refused(last_error(), way);
}

// An open file that is to be read: anything but a regular file is refused, a folder as
// EISDIR; the file is made blocking again.
Result<File, std::error_code> regular_for_reading(File file) {
  // The descriptor already open is checked, not the name, so the kind is that of the file that
  // will be read.
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return fail(last_error());
  // A folder gets EISDIR, not kNotRegular, so callers can tell it apart.
  if (S_ISDIR(st.st_mode)) return fail(std::error_code(EISDIR, std::system_category()));
  if (!S_ISREG(st.st_mode)) return fail(std::error_code(kNotRegular, file_category()));
  const int flags = ::fcntl(file.fd(), F_GETFL);
  // The flag was only there for the open. If it cannot be cleared, the open fails and the
  // descriptor closes along with `file`.
  if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(last_error());
  return file;
}

}  // namespace

const std::error_category& file_category() {
  static const FileCategory category;
  return category;
}

// Without this check, a self-move would close the descriptor it is about to keep.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void File::close() {
  // fd_ is set to -1 before the close, so a second close() or the destructor does nothing; close's
  // result is not looked at.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<File, std::error_code> create_new_for_writing(const std::filesystem::path& path) {
  // O_CREAT with O_EXCL fails with EEXIST, equal to errc::file_exists, for anything at the path, a
  // dangling link included. The mode 0644 is reduced by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_error());
  return File(fd);
}

Result<File, std::error_code> open_folder(const std::filesystem::path& path) {
  // No O_NOFOLLOW: a link to a folder is followed.
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_error());
  return File(fd);
}

Result<File, std::error_code> create_new_for_writing(const File& folder,
                                                     const std::filesystem::path& name) {
  const int fd =
      ::openat(folder.fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_error());
  return File(fd);
}

std::error_code remove_file(const File& folder, const std::filesystem::path& name) {
  // With flags 0, unlinkat fails on a folder, so a folder is never removed.
  if (::unlinkat(folder.fd(), name.c_str(), 0) != 0) return last_error();
  return {};
}

bool names_file(const File& folder, const std::filesystem::path& name, const File& file) {
  // Both files are compared by device and inode, and `name` is not followed, so a link to `file`
  // does not match. Any failed look also gives false.
  struct stat open_st {
  }, name_st{};
  if (::fstat(file.fd(), &open_st) != 0) return false;
  if (::fstatat(folder.fd(), name.c_str(), &name_st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return open_st.st_dev == name_st.st_dev && open_st.st_ino == name_st.st_ino;
}

Result<File, BeneathError> open_folder_beneath(const File& root, const std::filesystem::path& below,
                                               bool create) {
  // For example, "x/./y" becomes {x, y} and the lookup runs on "x/y"; "../x" is refused.
  const auto names = names_of(below);
  if (!names) return refused(std::make_error_code(std::errc::invalid_argument), below);
  std::filesystem::path all;
  for (const auto& name : *names) all /= name;
  // An empty `below` opens "." and so returns a new descriptor of `root` itself.
  const int fd = open_beneath(root.fd(), all.empty() ? "." : all.c_str(), kFolderFlags);
  // A kernel without openat2 answers at once; nothing is kept of it (one call a folder).
  if (fd < 0 && errno == ENOSYS) return open_folder_stepwise(root, below, create);
  // On success, on any error but ENOENT, or without `create`, opened_beneath turns fd and errno
  // into the result.
  if (fd >= 0 || errno != ENOENT || !create) return opened_beneath(root.fd(), *names, all, fd);
  // Something is missing: the way again one folder at a time, each made in the one before
  // it, and each reached anew from `root` (what was made may have been swapped meanwhile).
  File folder(::openat(root.fd(), ".", kFolderFlags));
  if (!folder.is_open()) return refused(last_error(), {});
  std::filesystem::path way;
  for (const auto& name : *names) {
    way /= name;
    // Each longer prefix is looked up again through openat2 from `root`. A folder swapped for a
    // link after mkdirat is then caught.
    int next = open_beneath(root.fd(), way.c_str(), kFolderFlags);
    if (next < 0 && errno == ENOENT) {
      // EEXIST means another process made the folder meanwhile; it is opened below like any other.
      // The new folder's mode 0777 is reduced by the umask.
      if (::mkdirat(folder.fd(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        return refused(last_error(), way);
      }
      next = open_beneath(root.fd(), way.c_str(), kFolderFlags);
    }
    // errno is still that of the last open_beneath, which opened_beneath reads.
    if (next < 0) return opened_beneath(root.fd(), *names, way, next);
    folder = File(next);
  }
  return folder;
}

Result<File, BeneathError> open_folder_stepwise(const File& root,
                                                const std::filesystem::path& below, bool create) {
  const auto names = names_of(below);
  if (!names) return refused(std::make_error_code(std::errc::invalid_argument), below);
  // Each step's folder replaces the last one and closes it, so at most two descriptors are open.
  File folder(::openat(root.fd(), ".", kFolderFlags));
  if (!folder.is_open()) return refused(last_error(), {});
  std::filesystem::path way;
  for (const auto& name : *names) {
    way /= name;
    // With O_NOFOLLOW, a link at this name makes the open fail instead of being followed.
    int next = ::openat(folder.fd(), name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(folder.fd(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        return refused(last_error(), way);
      }
      next = ::openat(folder.fd(), name.c_str(), kFolderFlags | O_NOFOLLOW);
    }
    if (next < 0) {
      // Saved before is_link, whose fstatat may overwrite errno.
      const std::error_code error = last_error();
      // A link at this name is reported as kThroughLink, whatever error the open gave.
      if (is_link(folder.fd(), name.c_str())) return refused({kThroughLink, file_category()}, way);
      return refused(error, way);
    }
    folder = File(next);
  }
  return folder;
}

Result<File, BeneathError> open_file_beneath(const File& root, const std::filesystem::path& below) {
  const auto names = names_of(below);
  // A file needs at least one name, so "", "." and "./" are refused too.
  if (!names || names->empty()) {
    return refused(std::make_error_code(std::errc::invalid_argument), below);
  }
  std::filesystem::path all;
  for (const auto& name : *names) all /= name;
  const int fd = open_beneath(root.fd(), all.c_str(), kReadFlags);
  if (fd < 0 && errno == ENOSYS) return open_file_stepwise(root, below);
  if (fd < 0) return opened_beneath(root.fd(), *names, all, fd);
  // The descriptor was opened non-blocking, so a FIFO here opened at once and is refused now.
  auto file = regular_for_reading(File(fd));
  if (!file) return refused(file.error(), all);
  return std::move(*file);
}

Result<File, BeneathError> open_file_stepwise(const File& root,
                                              const std::filesystem::path& below) {
  const auto names = names_of(below);
  if (!names || names->empty()) {
    return refused(std::make_error_code(std::errc::invalid_argument), below);
  }
  std::filesystem::path all;
  for (const auto& name : *names) all /= name;
  // parent_path of "a/b/c" is "a/b"; for a lone name it is empty, which reaches `root` itself. A
  // failure there is returned as it is.
  auto folder = open_folder_stepwise(root, all.parent_path(), false);
  if (!folder) return folder;
  // With O_NOFOLLOW, a link as the last name fails with ELOOP and is reported as kThroughLink,
  // naming the whole way.
  const int fd = ::openat(folder->fd(), all.filename().c_str(), kReadFlags | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ELOOP) return refused({kThroughLink, file_category()}, all);
    return refused(last_error(), all);
  }
  auto file = regular_for_reading(File(fd));
  if (!file) return refused(file.error(), all);
  return std::move(*file);
}

Result<FileIdentity, std::error_code> identity(const File& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return fail(last_error());
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<FileVersion, std::error_code> version(const File& folder,
                                             const std::filesystem::path& name) {
  struct stat st {};
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(last_error());
  }
  return version_of(st);
}

Result<FileVersion, std::error_code> version(const File& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return fail(last_error());
  return version_of(st);
}

std::error_code rename(const File& from_folder, const std::filesystem::path& from,
                       const File& to_folder, const std::filesystem::path& to) {
  if (::renameat(from_folder.fd(), from.c_str(), to_folder.fd(), to.c_str()) != 0) {
    return last_error();
  }
  return {};
}

std::error_code rename_no_replace(const File& from_folder, const std::filesystem::path& from,
                                  const File& to_folder, const std::filesystem::path& to) {
  // RENAME_NOREPLACE makes the check and the move one step; an existing `to` gives EEXIST.
  if (::renameat2(from_folder.fd(), from.c_str(), to_folder.fd(), to.c_str(), RENAME_NOREPLACE) ==
      0) {
    return {};
  }
  // EINVAL or ENOSYS means the file system or the kernel lacks the flag; any other error, EEXIST
  // included, is returned.
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // A file system without the no-replace flag: a hard link fails when `to` exists.
  if (::linkat(from_folder.fd(), from.c_str(), to_folder.fd(), to.c_str(), 0) != 0) {
    return last_error();
  }
  ::unlinkat(from_folder.fd(), from.c_str(), 0);
  return {};
}

Result<File, std::error_code> open_for_reading(const std::filesystem::path& path) {
  int fd = -1;
  // An interrupted open is tried again. The O_NONBLOCK in kReadFlags keeps a FIFO from waiting.
  do {
    fd = ::open(path.c_str(), kReadFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(last_error());
  return regular_for_reading(File(fd));
}

Result<FileStatus, std::error_code> status(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows links, unlike the two status overloads below.
  if (::stat(path.c_str(), &st) != 0) return fail(last_error());
  return status_of(st);
}

Result<FileStatus, std::error_code> status(const File& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return fail(last_error());
  return status_of(st);
}

Result<FileStatus, std::error_code> status(const File& folder, const std::filesystem::path& name) {
  struct stat st {};
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(last_error());
  }
  return status_of(st);
}

// Owns the DIR*. closedir also closes the descriptor given to fdopendir. Copying is deleted so the
// stream is closed once.
struct FolderNames::Stream {
  explicit Stream(DIR* opened) : dir(opened) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { ::closedir(dir); }
  DIR* dir;
};

FolderNames::FolderNames(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
// A moved-from FolderNames holds no stream, and its destructor closes nothing.
FolderNames::FolderNames(FolderNames&& other) noexcept = default;
FolderNames::~FolderNames() = default;

Result<FolderNames, std::error_code> FolderNames::open(const File& folder) {
  // A new readable descriptor of the folder is opened, because `folder` may be O_PATH, which
  // readdir cannot read. The stream then has its own position and leaves `folder` as it was.
  const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_error());
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // errno is kept before close can change it. Until fdopendir succeeds, the descriptor is closed
    // here; after that, closedir closes it.
    const auto error = last_error();
    ::close(fd);
    return fail(error);
  }
  return FolderNames(std::make_unique<Stream>(dir));
}

Result<std::optional<std::string_view>, std::error_code> FolderNames::next() {
  for (;;) {
    // readdir returns null both at the end and on an error, so errno is cleared first to tell the
    // two apart.
    errno = 0;
    const dirent* item = ::readdir(stream_->dir);
    if (item == nullptr) {
      if (errno != 0) return fail(last_error());
      return std::optional<std::string_view>();
    }
    // Points into readdir's own buffer, which the next readdir or closedir may reuse.
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") return std::optional<std::string_view>(name);
  }
}

// The stream's own descriptor serves as the base for fstatat on the names just read.
int FolderNames::fd() const { return ::dirfd(stream_->dir); }

namespace {

// Every entry of `names` with its status.
Result<std::vector<FolderEntry>, std::error_code> read_entries(FolderNames names) {
  std::vector<FolderEntry> entries;
  for (;;) {
    auto name = names.next();
    if (!name) return fail(name.error());
    if (!*name) return entries;
    struct stat st {};
    // A name from readdir ends with a NUL.
    if (::fstatat(names.fd(), (*name)->data(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The name is copied now, because its view dies at the next next().
    entries.push_back({std::string(**name), status_of(st)});
  }
}

}  // namespace

Result<std::vector<FolderEntry>, std::error_code> read_folder(const std::filesystem::path& path) {
  auto folder = open_folder(path);
  if (!folder) return fail(folder.error());
  return read_folder(*folder);
}

Result<std::vector<FolderEntry>, std::error_code> read_folder(const File& folder) {
  auto names = FolderNames::open(folder);
  if (!names) return fail(names.error());
  return read_entries(std::move(*names));
}

std::error_code set_length(const File& file, std::uint64_t length) {
  // off_t is a signed 64-bit value, so a larger length would turn negative: 2^63 gives EFBIG
  // without a call.
  if (length > static_cast<std::uint64_t>(INT64_MAX)) return {EFBIG, std::system_category()};
  if (::ftruncate(file.fd(), static_cast<off_t>(length)) != 0) return last_error();
  return {};
}

std::error_code write_all_at(const File& file, std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    // pwrite may take fewer bytes than asked. With 10 bytes and 4 written, the remaining 6 go to
    // offset+4.
    const ssize_t n = ::pwrite(file.fd(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A write of zero bytes would loop forever, so it is reported as kWriteZero.
    if (n == 0) return {kWriteZero, file_category()};
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<std::size_t, std::error_code> read_some(const File& file, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(file.fd(), buffer, size);
    // An interrupted read is tried again; 0 is the end of the file, or a `size` of 0.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_error());
  }
}

Result<std::size_t, std::error_code> read_some_at(const File& file, std::uint64_t offset,
                                                  char* buffer, std::size_t size) {
  for (;;) {
    // pread leaves the file position as it was, so it does not disturb read_some.
    const ssize_t n = ::pread(file.fd(), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_error());
  }
}

std::error_code remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

LockOutcome lock_for_writing(const File& file) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file, however long it grows
  for (;;) {
    // F_OFD_SETLK never waits. The lock belongs to the open file description, not to the process.
    if (::fcntl(file.fd(), F_OFD_SETLK, &lock) == 0) return LockOutcome::locked;
    if (errno == EINTR) continue;
    // EINVAL (no open-description locks), ENOLCK, EOPNOTSUPP and the like: cannot tell.
    return errno == EAGAIN || errno == EACCES ? LockOutcome::held_elsewhere
                                              : LockOutcome::cannot_tell;
  }
}

namespace {

LockedFile lock_opened(int fd) {
  // A failed open gives the default: cannot_tell with no file.
  if (fd < 0) return {};
  File file(fd);
  const LockOutcome outcome = lock_for_writing(file);
  // Without the lock, the new descriptor closes here. Closing it releases no lock held through
  // another description, as a process-owned POSIX lock would.
  if (outcome != LockOutcome::locked) return {outcome, File()};
  return {outcome, std::move(file)};
}

// Non-blocking so that a FIFO of that name does not wait for a reader.
constexpr int kLockFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

// Without O_CREAT or O_TRUNC, a missing file or a link at the path fails the open and gives
// cannot_tell, and nothing is truncated.
LockedFile lock_existing(const std::filesystem::path& path) {
  return lock_opened(::open(path.c_str(), kLockFlags));
}

LockedFile lock_existing(const File& folder, const std::filesystem::path& name) {
  return lock_opened(::openat(folder.fd(), name.c_str(), kLockFlags));
}

Result<File, std::error_code> duplicate(const File& file) {
  // The copy shares the open file description, so it shares the position and the OFD locks.
  const int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(last_error());
  return File(fd);
}

bool names_file(const std::filesystem::path& path, const File& file) {
  struct stat open_st {
  }, path_st{};
  // lstat compares a link at `path` as itself, so a link to the file never matches.
  if (::fstat(file.fd(), &open_st) != 0 || ::lstat(path.c_str(), &path_st) != 0) return false;
  return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

Result<std::chrono::system_clock::time_point, std::error_code> modified_time(
    const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(last_error());
  // Seconds and nanoseconds are added before the cast, so -2 s plus 500000000 ns gives -1.5 s.
  // duration_cast rounds toward zero where the clock is coarser.
  const auto since_epoch =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

}  // namespace quarlane::platform::fs
