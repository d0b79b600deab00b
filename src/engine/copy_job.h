// Copy jobs: a list of CopyItems turned into local files. One job sends the "queued"
// events, sweeps stale partial files, then copies at most 3 files at once (2 for Frame.io)
// with all their range requests sharing one FIFO semaphore of 12 permits (8 for Frame.io),
// a permit held only while a provider request is in flight. The job starts no task of its
// own: files and ranges are coroutines on the calling task's strand; file-system work
// goes to the blocking pool, the bytes of each range too, a few blocks at a time as they
// arrive (engine/range_writer.h). The job's flag stops files from starting requests, and
// the job's cancellation reaches each file's wait for its ranges, which then drops the
// file's requests in flight and their retry waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/copy_request.h"
#include "engine/job_cancel.h"
#include "engine/job_folders.h"
#include "platform/app_handle.h"
#include "provider/model/errors.h"
#include "provider/request/token_renewal.h"
#include "remote/client.h"
#include "runtime/async_semaphore.h"
#include "runtime/keyed_mutex.h"

namespace quarlane::engine {

struct JobLimits {
  std::size_t files_at_once = 3;
  std::size_t connection_permits = 12;
};
JobLimits job_limits_for(const remote::ProviderClient& client);

// Ranges of one file waiting or in flight at once, whatever `connections` asks: the
// semaphore lets no more than 12 through anyway, and this bounds the waiting coroutines.
inline constexpr std::uint64_t kMaxRangesPerFile = 64;

// Where a file's last step stands, for an observer of the job.
enum class LandingStage {
  queued,    // another job's last step holds the destination; this one waits for it
  renaming,  // inside the step: the old file archived if asked, the rename next
};

// What every copy job of the process shares; AppState keeps the one.
struct CopyShared {
  // The last steps under way or waiting, keyed by their destination (destination_key): one
  // at a time per destination.
  runtime::KeyedMutex destinations;
  std::shared_ptr<PartialFiles> partials = std::make_shared<PartialFiles>();
};

// What every file operation of one job shares.
struct CopyJobState {
  platform::AppHandle app;
  remote::ProviderClient client;
  CopyOptions options;
  std::string date;  // "{date}" of every archive name of the job
  std::shared_ptr<JobCancel> cancel;
  std::atomic<std::uint64_t> failed{0};
  std::atomic<std::uint64_t> copied{0};  // files renamed onto their destinations
  runtime::AsyncSemaphore connections;
  // A job may outlive its access token: a range refused with 401 asks this for a fresh one,
  // and `client` takes it so that later ranges send it at once. Empty for Frame.io and
  // where no session can renew the token.
  provider::TokenRenewal renew_token;
  // The last-step locks and the partial files of the process.
  std::shared_ptr<CopyShared> shared;
  // Sees each file's last step reach a stage (on the job's strand for `queued`, on the
  // blocking pool for `renaming`). Empty in the app; tests hold a step here to order jobs.
  std::function<void(LandingStage)> observe_landing;

  CopyJobState(platform::AppHandle a, remote::ProviderClient c, CopyOptions o, std::string d,
               std::shared_ptr<JobCancel> job_cancel, std::size_t permits,
               std::shared_ptr<CopyShared> process)
      : app(std::move(a)),
        client(std::move(c)),
        options(std::move(o)),
        date(std::move(d)),
        cancel(std::move(job_cancel)),
        connections(permits),
        shared(std::move(process)) {}

  bool cancelled() const { return cancel->requested(); }
};

// A destination that is not absolute, has a ".." component or a NUL character, ends with
// "/" or "/." (no file name), or whose name ends like a partial file's, is refused before
// the disk is touched; the error names why. So is one where something other than a regular
// file is found (a link included), once the copy looks there.
Result<std::filesystem::path, provider::ProviderError> checked_destination(const std::string& dest);
// "destination is not a regular file: <dest>".
provider::ProviderError not_a_regular_file(const std::filesystem::path& dest);

// Copies one file beneath its place (open_job_folders); reports only through events and the
// job's failed counter. A file without a place fails with the reason it has none.
Task<void> copy_file(std::shared_ptr<CopyJobState> job, CopyItem item,
                     Result<Place, provider::ProviderError> place);

// What a job did: files that failed while it was not cancelled, and files that landed. A
// file stopped by a cancel is neither.
struct CopyJobCounts {
  std::uint64_t failed = 0;
  std::uint64_t copied = 0;
};

// Runs one job and counts its files. The caller binds the job's cancellation: the dispatcher
// runs every copy command inside `cancel`'s scope (JobCancel::scope); here `cancel` is read for
// its flag and guards each file's last step. `shared` is what every job of the process
// shares (CopyJobState::shared). `refused` is empty or holds one entry per item:
// an item with an error there is announced with the others, then failed with that error, before
// any file starts; it is never copied. So is an item whose destination an earlier item of the job
// has already (the same file, whatever path names it): each file of a job has its own.
// `renew_token` answers a fresh access token when a range is refused with 401 (empty: the range
// fails). `folder` is the folder the user chose for every item (sync_dir's destination); empty:
// each item's own folder is its chosen one. Each chosen folder is opened once, as the job starts.
Task<CopyJobCounts> run_copy_job(const platform::AppHandle& app, remote::ProviderClient client,
                                 std::vector<CopyItem> items, CopyOptions options,
                                 std::shared_ptr<JobCancel> cancel,
                                 std::shared_ptr<CopyShared> shared,
                                 std::vector<std::optional<provider::ProviderError>> refused = {},
                                 provider::TokenRenewal renew_token = {},
                                 std::filesystem::path folder = {});

}  // namespace quarlane::engine
