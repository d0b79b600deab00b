#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/replace_file.h"

namespace quarlane::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Creates the temporary file beside `path` under a name no other file has: the target's
// name and six characters the system picks until the name is new, hidden and ending in
// ".tmp". Its descriptor, or -1 with errno set; `temporary` gets the name.
int create_temporary_beside(const std::filesystem::path& path, std::filesystem::path& temporary) {
  constexpr int kSuffixLength = 4;  // ".tmp"
  std::string name =
      (path.parent_path() / ("." + path.filename().string() + ".XXXXXX.tmp")).string();
  const int fd = ::mkostemps(name.data(), kSuffixLength, O_CLOEXEC);
  if (fd >= 0) temporary = std::move(name);
  return fd;
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

StagedFile::~StagedFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

std::error_code StagedFile::injected(ReplaceStep step) const {
  return fault_ ? fault_(step, target_) : std::error_code();
}

std::error_code StagedFile::write(std::string_view bytes, FileMode mode) {
  if (const auto error = injected(ReplaceStep::Create)) return error;
  const mode_t bits = mode == FileMode::Executable ? 0755 : 0600;
  const int fd = create_temporary_beside(target_, temporary_);
  if (fd < 0) return last_error();

  std::error_code error = write_all(fd, bytes);
  // The umask must not change the mode: an installed executable keeps its execute bits.
  if (!error && ::fchmod(fd, bits) != 0) error = last_error();
  if (!error && ::fsync(fd) != 0) error = last_error();
  if (::close(fd) != 0 && !error) error = last_error();
  if (!error) error = injected(ReplaceStep::Rename);
  return error;
}

std::error_code StagedFile::commit() {
  if (temporary_.empty()) return std::make_error_code(std::errc::invalid_argument);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return last_error();
  temporary_.clear();
  return {};
}

std::error_code replace_file(const std::filesystem::path& path, std::string_view bytes,
                             const ReplaceFault& fault, FileMode mode) {
  StagedFile staged(path, fault);
  if (const auto error = staged.write(bytes, mode)) return error;
  return staged.commit();
}

std::error_code create_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
  if (errno != ENOENT || !folder.has_parent_path()) return last_error();
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return error;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  return {};
}

}  // namespace quarlane::platform
