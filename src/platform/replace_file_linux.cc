#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/replace_file.h"

namespace quarlane::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// A name no other save of this process uses at the same time: the target's name, the
// process id and a counter, hidden and ending in ".tmp".
std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  const std::string name = "." + path.filename().string() + "." + std::to_string(::getpid()) + "." +
                           std::to_string(counter.fetch_add(1)) + ".tmp";
  return path.parent_path() / name;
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
  const auto temporary = temporary_beside(target_);
  const mode_t bits = mode == FileMode::Executable ? 0755 : 0600;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
  if (fd < 0) return last_error();
  temporary_ = temporary;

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
