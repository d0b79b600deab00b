// Opening and reading untrusted files for the probe: opened read-only and non-blocking
// (so a FIFO or device never stalls the worker), accepted only when regular, read with
// positioned reads that repeat on EINTR, all through the platform's open file. Errors are
// the system's text with its code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "base/result.h"
#include "platform/file.h"

namespace quarlane::probe {

// "<system message> (os error <code>)".
std::string os_error_text(int error_number);

class ProbeFile {
 public:
  // Opens a regular file for reading; the error is the system's text.
  static Result<ProbeFile, std::string> open(const std::string& path);

  std::uint64_t length() const { return length_; }
  // Reads exactly out.size() bytes at offset; the end of the file first is a failure.
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  ProbeFile(platform::fs::File file, std::uint64_t length)
      : file_(std::move(file)), length_(length) {}
  platform::fs::File file_;
  std::uint64_t length_ = 0;
};

}  // namespace quarlane::probe
