#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace quarlane {
namespace {

// Constant-initialised, so a line logged while statics are built or torn down still finds it.
constinit std::mutex log_mutex;

}  // namespace

void log_line(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  // One write(2) keeps the line whole against other processes sharing the descriptor (up to
  // the pipe's atomic size); the lock keeps it whole against this program's other lines
  // even when the kernel takes a long one in pieces.
  std::lock_guard lock(log_mutex);
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // standard error is gone: the line is lost, as a log line may be
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace quarlane
