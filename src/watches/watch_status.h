// The watch scan: lists a remote folder and compares each of its files with the local
// folder, several at once, streaming "watch-scan" messages ("list", one "file" per file in
// listing order, "done") and answering with the WatchEntry list. It writes nothing to
// disk; its only lasting effect is on the hash cache (new hashes in, files found gone out).
// A scan that fails before its listing is complete emits nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/app_handle.h"
#include "provider/model/kind.h"
#include "runtime/asio.h"
#include "state/app_state.h"

namespace quarlane::watches {

inline constexpr std::string_view kWatchScanEvent = "watch-scan";

struct WatchScanRequest {
  std::string remote_path;
  std::string dest;
  bool subfolders = false;
  std::string scan_id;
  bool quick = false;
  bool skip_metadata = false;
  provider::ProviderKind provider = provider::ProviderKind::Dropbox;
};

// A refused file carries the error the run fails it with; its dest_path is "" when its name
// maps to no local path.
struct WatchEntry {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  std::string state;
  std::string dest_path;
  std::optional<std::string> message;
};

// {"path","name","size","state","dest_path"} in this order, then "message" when there is one.
OrderedJson to_json(const WatchEntry& entry);

// Files only; junk names dropped when skip_metadata is set.
bool keep_scan_entry(const provider::RemoteEntry& entry, bool skip_metadata);

Task<Result<std::vector<WatchEntry>, std::string>> watch_status(const platform::AppHandle& app,
                                                                state::AppState& state,
                                                                WatchScanRequest request);

}  // namespace quarlane::watches
