#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "lib/replace_file.h"

namespace quarlane::lib {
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

}  // namespace

std::error_code replace_file(const std::filesystem::path& path, std::string_view bytes) {
  const auto temporary = temporary_beside(path);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();

  std::error_code error;
  std::string_view rest = bytes;
  while (!rest.empty() && !error) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
    } else {
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  if (!error && ::fsync(fd) != 0) error = last_error();
  if (::close(fd) != 0 && !error) error = last_error();
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = last_error();
  if (error) ::unlink(temporary.c_str());
  return error;
}

}  // namespace quarlane::lib
