/*
 * Loads and saves the watch list file, doing each file operation on a blocking worker through
 * runtime::run_blocking. A load resolves the path, reads the whole file in chunks and parses it
 * with the depth bound the list is written for; a file that does not exist loads as an empty
 * array. A save takes its ticket before anything else, renders the value as pretty text, and then,
 * on the worker, checks that the text reads back, writes a staged file and commits it. The commit
 * happens under the shared WatchDirsSaves lock, and only when no save with a later ticket has
 * committed to the same path.
 */
#include "watches/watch_dirs.h"

#include "base/json_value_reader.h"
#include "platform/file.h"
#include "platform/replace_file.h"
#include "platform/system_error_text.h"
#include "runtime/runtime.h"

namespace quarlane::watches {
namespace {

// Missing is kept apart from Failed so that a first run, before any save, loads as an empty list
// instead of failing.
enum class ReadOutcome { Read, Missing, Failed };

// Appends to `out` without clearing it, reading up to 64 KiB per call until a read returns 0. On a
// failed open or read, `error` holds the system code.
ReadOutcome read_whole_file(const std::filesystem::path& path, std::string& out,
                            std::error_code& error) {
  auto file = platform::fs::open_for_reading(path);
  if (!file) {
    error = file.error();
    return error == std::errc::no_such_file_or_directory ? ReadOutcome::Missing
                                                         : ReadOutcome::Failed;
  }
  char buffer[64 * 1024];
  for (;;) {
    auto n = platform::fs::read_some(*file, buffer, sizeof buffer);
    if (!n) {
      error = n.error();
      return ReadOutcome::Failed;
    }
    // A read of 0 bytes is end of file. An empty file therefore counts as Read with nothing
    // appended, and its "" goes to the JSON reader.
    if (*n == 0) return ReadOutcome::Read;
    out.append(buffer, *n);
  }
}

Result<Json, std::string> load_blocking(const std::filesystem::path& path) {
  std::string bytes;
  std::error_code error;
  switch (read_whole_file(path, bytes, error)) {
    case ReadOutcome::Missing:
      return Json::array();
    case ReadOutcome::Failed:
      return fail(platform::system_error_text(error));
    case ReadOutcome::Read:
      break;
  }
  return read_json_value(bytes, kWatchDirsMaxDepth);
}

Result<void, std::string> save_blocking(const std::filesystem::path& path, const std::string& text,
                                        state::WatchDirsSaves& saves, std::uint64_t ticket,
                                        const platform::ReplaceFault& fault) {
  // A value the list's reader refuses (nested past its depth) would make the list unreadable
  // at the next start: it is refused here, before anything is written.
  if (auto back = read_json_value(text, kWatchDirsMaxDepth); !back) {
    return fail("cannot save a watch list that would not load back: " + back.error());
  }
  if (const auto ec = platform::create_private_folder(path.parent_path()))
    return platform::system_error_text(ec);
  platform::StagedFile staged(path, fault);
  if (const auto written = staged.write(text)) return platform::system_error_text(written);
  // The lock makes the ticket check and the rename one step. Without it, two workers could both
  // pass the check, and the older rename could land last.
  std::lock_guard lock(saves.mutex);
  // operator[] inserts 0 for a path that has never been saved, so the first save commits even when
  // its ticket is 0.
  std::uint64_t& last = saves.last_committed[path];
  if (ticket < last) return {};  // a newer save has already landed; the temporary goes
  // Example: saves with tickets 4 and 5. If 5 commits first, `last` becomes 5; save 4 then sees 4
  // < 5 and returns success without renaming.
  if (const auto renamed = staged.commit()) return platform::system_error_text(renamed);
  last = ticket;
  return {};
}

}  // namespace

Result<std::filesystem::path, std::string> watch_dirs_path(const platform::AppHandle& app) {
  // An unset app_data_dir callback and a callback that gives no folder both produce the same
  // "unknown path" error.
  if (!app.app_data_dir) return fail(std::string("unknown path"));
  auto dir = app.app_data_dir();
  if (!dir) return fail(std::string("unknown path"));
  return *dir / kWatchDirsFile;
}

Task<Result<Json, std::string>> load_watch_dirs(const platform::AppHandle& app) {
  auto path = watch_dirs_path(app);
  if (!path) co_return fail(std::move(path.error()));
  // The blocking work borrows from this frame, which outlives it.
  const std::filesystem::path& file = *path;
  auto load = [&file] { return load_blocking(file); };
  auto loaded = co_await runtime::run_blocking(load);
  if (!loaded) co_return fail(loaded.error().text());
  co_return std::move(*loaded);
}

Task<Result<void, std::string>> save_watch_dirs(const platform::AppHandle& app,
                                                state::WatchDirsSaves& saves, Json dirs) {
  // The ticket is taken before the first await, so tickets follow the order in which calls
  // started, not the order in which their workers run.
  const std::uint64_t ticket = saves.next_ticket.fetch_add(1);
  auto path = watch_dirs_path(app);
  if (!path) co_return fail(std::move(path.error()));
  const std::string text = to_pretty_json_text(dirs);
  const std::filesystem::path& file = *path;
  auto save = [&file, &text, &saves, ticket, &fault = app.replace_fault] {
    return save_blocking(file, text, saves, ticket, fault);
  };
  auto saved = co_await runtime::run_blocking(save);
  if (!saved) co_return saved.error().text();
  co_return std::move(*saved);
}

}  // namespace quarlane::watches
