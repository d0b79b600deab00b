// The order of the watch list's saves, kept in AppState (watches/watch_dirs.h saves the list).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>

namespace quarlane::state {

// The saves of the list, kept in AppState: numbered as they start, the rename of an older save
// is dropped once a newer save of the same file has landed, so overlapping saves end with the
// newest value. The plain mutex is held only around a save's rename.
struct WatchDirsSaves {
  std::atomic<std::uint64_t> next_ticket{1};
  std::mutex mutex;
  std::map<std::filesystem::path, std::uint64_t> last_committed;  // by file
};

}  // namespace quarlane::state
