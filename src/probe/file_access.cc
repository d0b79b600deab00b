#include "probe/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarlane::probe {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
         ")";
}

Result<ProbeFile, std::string> ProbeFile::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return fail(std::string("file name contained an unexpected NUL byte"));
  }
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error_text(errno));
  ProbeFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(std::string("not a regular file"));
  file.length_ = static_cast<std::uint64_t>(st.st_size);
  return file;
}

ProbeFile::ProbeFile(ProbeFile&& other) noexcept : fd_(other.fd_), length_(other.length_) {
  other.fd_ = -1;
}

ProbeFile::~ProbeFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ProbeFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) return false;
    const ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace quarlane::probe
