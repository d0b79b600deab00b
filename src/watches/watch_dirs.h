// The saved watch list: one opaque JSON value in "watch_dirs.json" in the application-data
// folder, written pretty with sorted keys. A save writes a temporary file beside the target
// and renames it over, so the file always holds one whole saved value; when saves overlap,
// the one that started last wins and an older one never replaces it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "platform/app_handle.h"
#include "runtime/asio.h"
#include "state/watch_dirs_saves.h"

namespace quarlane::watches {

inline constexpr std::string_view kWatchDirsFile = "watch_dirs.json";
// The list is read back nested at most this deep; a deeper value is not saved.
inline constexpr std::size_t kWatchDirsMaxDepth = 128;

// The full path of the file, or "unknown path".
Result<std::filesystem::path, std::string> watch_dirs_path(const platform::AppHandle& app);

// The saved value, or an empty array when there is no file.
Task<Result<Json, std::string>> load_watch_dirs(const platform::AppHandle& app);

// Replaces the saved value with `dirs`.
Task<Result<void, std::string>> save_watch_dirs(const platform::AppHandle& app,
                                                state::WatchDirsSaves& saves, Json dirs);

}  // namespace quarlane::watches
