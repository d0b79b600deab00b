// The headless host as a child process, its standard streams on pipes: tests write JSON
// call lines and read its output lines, with a bound on every wait.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace quarlane::testing {

// The limit of open descriptors a process starts with, as a shell's ulimit sets it.
struct DescriptorLimit {
  rlim_t soft;
  rlim_t hard;
};

class HostProcess {
 public:
  // Starts `program` with `args`; standard error goes to `stderr_file`, or is dropped.
  HostProcess(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& stderr_file = {},
              std::optional<DescriptorLimit> descriptor_limit = std::nullopt);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  void send(const std::string& line);
  // The next output line, or "" after 120 s without one: a guard against a host that hangs,
  // long enough for a slow step (a 64 MiB range under ThreadSanitizer on a busy machine sends
  // no line for tens of seconds).
  std::string line();
  // Sends one call with the next id and returns its answer line as JSON, skipping event
  // lines (null after 120 s without a line).
  Json call(const std::string& cmd, const Json& args);

  pid_t pid() const { return pid_; }

  void close_input();
  // Closes the host's input and waits for its exit status (-1 when it did not exit).
  int finish();

 private:
  pid_t pid_ = -1;
  int to_host_ = -1;
  int from_host_ = -1;
  bool reaped_ = false;
  int next_id_ = 0;
  std::string buffer_;
};

}  // namespace quarlane::testing
