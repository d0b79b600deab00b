/*
 * Opens a path for the probe and reads from it by offset, turning platform errors into text; the
 * length is taken once, from the file's status at open.
 */
#include "probe/file_access.h"

#include <cerrno>
#include <cstring>

namespace quarlane::probe {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
         ")";
}

namespace {

std::string open_error_text(const std::error_code& error) {
  // A folder opens for reading but is no regular file either.
  if (error == std::errc::is_a_directory) return "not a regular file";
  // Errors in the platform's own category carry their own message; any other code is treated as a
  // system error number.
  if (error.category() == platform::fs::file_category()) return error.message();
  return os_error_text(error.value());
}

}  // namespace

Result<ProbeFile, std::string> ProbeFile::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return fail(std::string("file name contained an unexpected NUL byte"));
  }
  auto file = platform::fs::open_for_reading(path);
  if (!file) return fail(open_error_text(file.error()));
  auto status = platform::fs::status(*file);
  if (!status) return fail(os_error_text(status.error().value()));
  return ProbeFile(std::move(*file), status->size);
}

bool ProbeFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    // Offsets past the largest signed 64-bit value fail before any read.
    if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) return false;
    auto n = platform::fs::read_some_at(
        file_, offset + done, reinterpret_cast<char*>(out.data() + done), out.size() - done);
    // Short reads loop on, while an error or a zero-byte read (the end of the file) fails the
    // whole request.
    if (!n || *n == 0) return false;
    done += *n;
  }
  return true;
}

}  // namespace quarlane::probe
