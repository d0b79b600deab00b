/*
 * Runs one copy job: every item is announced as queued, and items refused up front are failed. The
 * destination folders are then opened on the blocking pool, any item whose destination key repeats
 * an earlier one is failed, and stale partial files are swept. The remaining items, each with its
 * place, go to copy_file, at most files_at_once running together, all sharing one CopyJobState.
 * Early failures build up in a local counter that is added to the state's failed counter before
 * copying, so the returned counts include them.
 */
#include "engine/copy_job.h"

#include <unordered_set>

#include "base/utf8.h"
#include "engine/partial_files.h"
#include "runtime/bounded.h"

namespace quarlane::engine {
namespace {

// A file of the job with the place of its destination.
struct PlacedItem {
  CopyItem item;
  Result<Place, provider::ProviderError> place;
};

// Fails the item `at` with `error` before any file starts (silently once cancelled).
void refuse(const platform::AppHandle& app, const JobCancel& cancel, const CopyItem& item,
            const provider::ProviderError& error, std::uint64_t& failed) {
  // Once cancelled, a refused item is neither reported nor counted as failed, which matches
  // CopyJobCounts counting neither.
  if (cancel.requested()) return;
  ++failed;
  auto progress = TransferProgress::create(item, 0, Status::error, Checksum::idle);
  progress.message = display_text(error);
  emit_progress(app, progress);
}

// Opens every chosen folder of the job, once; fails each item whose destination an earlier
// item has (the first to name one takes it); sweeps the folders' stale partial files. Answers
// the items to copy, each with its place; what it looked at goes with it.
Task<std::vector<PlacedItem>> place_items(const platform::AppHandle& app, const JobCancel& cancel,
                                          const CopyShared& shared, std::vector<CopyItem> items,
                                          std::filesystem::path chosen, std::uint64_t& failed) {
  std::vector<std::string_view> dests;
  dests.reserve(items.size());
  for (const auto& item : items) dests.push_back(item.dest_path);
  const std::filesystem::path where = chosen;  // a local, for the lambda (GCC 12)
  auto opening = [&dests, &where] { return open_job_folders(dests, where, true); };
  auto opened = co_await runtime::run_blocking(opening);
  std::vector<PlacedItem> placed;
  // If the folders cannot be opened, every item fails with that one I/O error, and nothing is
  // swept or copied.
  if (!opened) {
    const auto error = provider::ProviderError::io(opened.error().text());
    for (const auto& item : items) refuse(app, cancel, item, error, failed);
    co_return placed;
  }
  const JobFolders& folders = *opened;
  std::unordered_set<std::string_view> taken;
  taken.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // keys[i] belongs to items[i]. The views in taken point into folders, which outlives the set.
    // Two items naming one file through different paths share a key: the first is placed and the
    // second refused.
    if (taken.insert(folders.keys[i]).second) {
      placed.push_back({std::move(items[i]), folders.places[i]});
      continue;
    }
    refuse(app, cancel, items[i],
           provider::ProviderError::io("another file of this copy has the same destination: " +
                                       utf8_lossy(items[i].dest_path)),
           failed);
  }
  // Runs only when the folders opened, and before any file is copied.
  co_await sweep_stale_partials(folders, *shared.partials, app.wall_clock);
  co_return placed;
}

Task<void> copy_files(std::shared_ptr<CopyJobState> job, std::vector<PlacedItem> items,
                      std::size_t files_at_once) {
  // Copies the shared_ptr, so each copy_file holds the job state while it runs.
  auto start = [job](const PlacedItem& placed) {
    return copy_file(job, placed.item, placed.place);
  };
  co_await runtime::for_each_bounded(files_at_once, items, start);
}

}  // namespace

// Dropbox and OneDrive get 3 files and 12 permits, Frame.io 2 and 8; any other kind falls through
// to JobLimits' defaults.
JobLimits job_limits_for(const remote::ProviderClient& client) {
  switch (remote::kind_of(client)) {
    case provider::ProviderKind::Dropbox:
    case provider::ProviderKind::OneDrive:
      return JobLimits{3, 12};
    case provider::ProviderKind::Frameio:
      return JobLimits{2, 8};
  }
  return JobLimits{};
}

Task<CopyJobCounts> run_copy_job(const platform::AppHandle& app, remote::ProviderClient client,
                                 std::vector<CopyItem> items, CopyOptions options,
                                 std::shared_ptr<JobCancel> cancel,
                                 std::shared_ptr<CopyShared> shared,
                                 std::vector<std::optional<provider::ProviderError>> refused,
                                 provider::TokenRenewal renew_token, std::filesystem::path folder) {
  // Read once, before any file starts, so every archive name of the job uses one date.
  std::string date = unix_now_string(app.wall_clock);
  const JobLimits limits = job_limits_for(client);
  for (const auto& item : items)
    emit_progress(app, TransferProgress::create(item, 0, Status::queued, Checksum::idle));

  std::uint64_t failed_refused = 0;
  std::vector<CopyItem> kept;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // refused may be shorter than items, and is empty by default; an index past its end counts as
    // not refused.
    if (i < refused.size() && refused[i]) {
      refuse(app, *cancel, items[i], *refused[i], failed_refused);
    } else {
      kept.push_back(std::move(items[i]));
    }
  }
  items = {};
  auto placed =
      co_await place_items(app, *cancel, *shared, std::move(kept), folder, failed_refused);

  auto job = std::make_shared<CopyJobState>(app, std::move(client), std::move(options),
                                            std::move(date), std::move(cancel),
                                            limits.connection_permits, std::move(shared));
  // Adds the refusals, duplicate destinations and folder-open failures counted so far.
  job->failed.fetch_add(failed_refused);
  job->renew_token = std::move(renew_token);
  co_await copy_files(job, std::move(placed), limits.files_at_once);
  co_return CopyJobCounts{job->failed.load(), job->copied.load()};
}

}  // namespace quarlane::engine
