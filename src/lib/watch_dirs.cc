/*
 * Loads and saves the watched-folders list as JSON in the app data folder. Both do their file work
 * through runtime::run_blocking and turn exceptions into "background task failed". A missing file
 * loads as an empty array. A save writes a staged file first, then under commit_mutex renames it
 * only if no newer save of the same path has landed.
 */
#include "lib/watch_dirs.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

#include "lib/json_value_reader.h"
#include "lib/replace_file.h"
#include "lib/system_error_text.h"
#include "runtime/runtime.h"

namespace quarlane::lib {
namespace {

constexpr std::string_view kBackgroundFailed = "background task failed";

// Owns a descriptor and closes it on every return path of read_whole_file.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

enum class ReadOutcome { Read, Missing, Failed };

ReadOutcome read_whole_file(const std::filesystem::path& path, std::string& out, int& error) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    error = errno;
    // Only ENOENT counts as missing; any other open error, such as permission denied, fails with
    // its errno.
    return error == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed;
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than failed.
      if (errno == EINTR) continue;
      error = errno;
      return ReadOutcome::Failed;
    }
    if (n == 0) return ReadOutcome::Read;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<Json, std::string> load_blocking(const std::filesystem::path& path) {
  std::string bytes;
  int error = 0;
  switch (read_whole_file(path, bytes, error)) {
    case ReadOutcome::Missing:
      return Json::array();
    case ReadOutcome::Failed:
      return fail(system_error_text(error));
    case ReadOutcome::Read:
      break;
  }
  return read_json_value(bytes);
}

// Saves are numbered as they start; the rename of an older save is dropped once a newer
// save of the same file has landed, so overlapping saves end with the newest value.
std::atomic<std::uint64_t> next_save_ticket{1};
std::mutex commit_mutex;
std::map<std::filesystem::path, std::uint64_t> last_committed_ticket;  // by file

Result<void, std::string> save_blocking(const std::filesystem::path& path, const std::string& text,
                                        std::uint64_t ticket) {
  if (const auto ec = create_private_folder(path.parent_path())) return system_error_text(ec);
  StagedFile staged(path);
  if (const auto written = staged.write(text)) return system_error_text(written);
  std::lock_guard lock(commit_mutex);
  // A path seen for the first time starts at 0, so its first save always commits.
  std::uint64_t& last = last_committed_ticket[path];
  if (ticket < last) return {};  // a newer save has already landed; the temporary goes
  if (const auto renamed = staged.commit()) return system_error_text(renamed);
  last = ticket;
  return {};
}

}  // namespace

Result<std::filesystem::path, std::string> watch_dirs_path(const platform::AppHandle& app) {
  if (!app.app_data_dir) return fail(std::string("unknown path"));
  auto dir = app.app_data_dir();
  if (!dir) return fail(std::string("unknown path"));
  // A missing app_data_dir hook and a hook that answers nothing both give "unknown path".
  return *dir / kWatchDirsFile;
}

Task<Result<Json, std::string>> load_watch_dirs(const platform::AppHandle& app) {
  auto path = watch_dirs_path(app);
  if (!path) co_return fail(std::move(path.error()));
  // The blocking work borrows from this frame, which outlives it.
  const std::filesystem::path& file = *path;
  auto load = [&file]() -> Result<Json, std::string> {
    try {
      return load_blocking(file);
    } catch (const std::exception&) {
      return fail(std::string(kBackgroundFailed));
    }
  };
  co_return co_await runtime::run_blocking(load);
}

Task<Result<void, std::string>> save_watch_dirs(const platform::AppHandle& app, Json dirs) {
  // The ticket is drawn before any await, so it follows the order in which saves started; if
  // tickets 3 and 4 race and 4 commits first, the rename for 3 is skipped.
  const std::uint64_t ticket = next_save_ticket.fetch_add(1);
  auto path = watch_dirs_path(app);
  if (!path) co_return fail(std::move(path.error()));
  const std::string text = to_pretty_json_text(dirs);
  const std::filesystem::path& file = *path;
  auto save = [&file, &text, ticket]() -> Result<void, std::string> {
    try {
      return save_blocking(file, text, ticket);
    } catch (const std::exception&) {
      return std::string(kBackgroundFailed);
    }
  };
  co_return co_await runtime::run_blocking(save);
}

}  // namespace quarlane::lib
