// The one-way sync: lists a remote folder, compares every file with the local folder as
// the watch scan does (never reading outside it), and copies the new and changed files
// with one copy job. It never deletes or renames anything itself; a local file without a
// remote counterpart is left alone. It emits no "watch-scan" messages, only the job's
// "transfer-progress" events, all of them after the comparison has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "engine/copy_request.h"
#include "engine/job_cancel.h"
#include "platform/app_handle.h"
#include "provider/model/kind.h"
#include "runtime/asio.h"
#include "state/app_state.h"

namespace quarlane::watches {

struct SyncRequest {
  std::string remote_path;
  std::string dest;
  bool subfolders = false;
  bool archive = false;
  bool skip_metadata = false;
  engine::CopyOptions options;
  provider::ProviderKind provider = provider::ProviderKind::Dropbox;
  // The folder the user chose, with `dest` below it (a folder copy into a folder named for
  // the remote one); empty: `dest` itself is the chosen folder (a watch).
  std::string chosen_folder;
};

// `copied` counts the files that landed: to_copy = copied + failed + the files a cancel
// stopped, which are neither.
struct SyncSummary {
  std::uint64_t total = 0;
  std::uint64_t to_copy = 0;
  std::uint64_t copied = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
};

// {"total","to_copy","copied","skipped","failed"} in this order.
OrderedJson to_json(const SyncSummary& summary);

// Everything the run writes lies below the chosen folder, reached beneath it following no
// link, the way down to `dest` made where missing; a `dest` not below a chosen folder
// rejects the run before anything is asked. `cancel` stops the run: it stops the hashing of the
// comparison (the files not compared count as changed) and lets the copy job pass over every file
// it has not finished. One that comes while the session is awaited stops the wait (the token
// request goes on) and the run answers an empty summary.
Task<Result<SyncSummary, std::string>> sync_dir(const platform::AppHandle& app,
                                                state::AppState& state, SyncRequest request,
                                                std::shared_ptr<engine::JobCancel> cancel);

}  // namespace quarlane::watches
