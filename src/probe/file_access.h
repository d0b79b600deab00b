// Opening and reading untrusted files for the probe: opened read-only and non-blocking
// (so a FIFO or device never stalls the worker), accepted only when regular, read with
// positioned reads that repeat on EINTR. Errors are the system's text with its code.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace quarlane::probe {

// "<system message> (os error <code>)".
std::string os_error_text(int error_number);

class ProbeFile {
 public:
  // Opens a regular file for reading; the error is the system's text.
  static Result<ProbeFile, std::string> open(const std::string& path);
  ProbeFile(ProbeFile&& other) noexcept;
  ProbeFile& operator=(ProbeFile&&) = delete;
  ProbeFile(const ProbeFile&) = delete;
  ~ProbeFile();

  std::uint64_t length() const { return length_; }
  // Reads exactly out.size() bytes at offset; the end of the file first is a failure.
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  ProbeFile(int fd, std::uint64_t length) : fd_(fd), length_(length) {}
  int fd_ = -1;
  std::uint64_t length_ = 0;
};

}  // namespace quarlane::probe
