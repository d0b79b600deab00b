#include "watches/sync_dir.h"

#include "base/utf8.h"
#include "engine/copy_job.h"
#include "engine/hash_file.h"
#include "engine/job_folders.h"
#include "remote/operations.h"
#include "sessions/session.h"
#include "watches/watch_compare.h"
#include "watches/watch_status.h"

namespace quarlane::watches {

OrderedJson to_json(const SyncSummary& summary) {
  OrderedJson out = OrderedJson::object();
  out["total"] = summary.total;
  out["to_copy"] = summary.to_copy;
  out["copied"] = summary.copied;
  out["skipped"] = summary.skipped;
  out["failed"] = summary.failed;
  return out;
}

Task<Result<SyncSummary, std::string>> sync_dir(const platform::AppHandle& app,
                                                state::AppState& state, SyncRequest request,
                                                std::shared_ptr<engine::JobCancel> cancel) {
  // A relative folder would be looked at, and written to, wherever the process happens to run.
  if (!std::filesystem::path(request.dest).is_absolute()) {
    co_return fail(provider::display_text(provider::ProviderError::io(
        "destination path is not absolute: " + utf8_lossy(request.dest))));
  }
  // Everything is written beneath the folder the user chose, which dest lies below.
  const std::filesystem::path chosen =
      request.chosen_folder.empty() ? request.dest : request.chosen_folder;
  if (!engine::way_below(chosen, request.dest)) {
    co_return fail(provider::display_text(provider::ProviderError::io(
        "destination folder is not below the chosen folder " + utf8_lossy(chosen.native()) + ": " +
        utf8_lossy(request.dest))));
  }
  // A cancel during the comparison stops the hashing of local files between blocks. (Made
  // from a local: GCC 12 may give a lambda in a coroutine the caller's parameter object
  // instead of the coroutine's copy.)
  const std::shared_ptr<engine::JobCancel> job_cancel = cancel;
  const engine::HashStop stop = [job_cancel] { return job_cancel->requested(); };
  auto session = co_await sessions::provider_session_for_job(app, state, request.provider, *cancel);
  if (!session) co_return SyncSummary{};  // cancelled before anything was listed
  auto& client = *session;
  if (!client) co_return fail(std::move(client.error()));
  // The listed paths start with "/": so must the root they are taken relative to.
  request.remote_path = remote::remote_folder_path(std::move(request.remote_path));
  const auto kind = engine::checksum_kind_for(*client);
  // The job's cancellation drops the listing's requests and retry waits: the run answers at
  // once, whatever the server does, with nothing listed and nothing counted.
  auto listed = co_await remote::list_folder(*client, request.remote_path, request.subfolders);
  if (job_cancel->requested()) co_return SyncSummary{};
  if (!listed) co_return fail(provider::display_text(listed.error()));

  SyncSummary summary;
  const UnplainNames unplain(*listed);
  std::vector<Comparison> compared;
  for (const auto& entry : *listed) {
    if (!keep_scan_entry(entry, request.skip_metadata)) continue;
    compared.push_back(comparison_of(entry, request.dest, request.remote_path, unplain));
  }
  summary.total = compared.size();
  std::vector<engine::CopyItem> items;
  // A file the comparison refuses, or whose local path another file owns, is queued with the
  // others and failed by the job without touching the disk.
  std::vector<std::optional<provider::ProviderError>> refused;
  const bool archive = request.archive;  // a local, for the lambda (see job_cancel above)
  const std::function<void(std::size_t, const Verdict&)> found =
      [&summary, &items, &refused, &compared, archive](std::size_t i, const Verdict& verdict) {
        const Comparison& file = compared[i];
        const provider::RemoteEntry& entry = *file.entry;
        engine::CopyItem item{
            entry.path, entry.id, remote_size(entry), entry.content_hash, local_path_text(file),
            archive};
        switch (verdict.state) {
          case FileState::Synced:
            ++summary.skipped;
            return;
          case FileState::New:
          case FileState::Changed:
            // Only a file the comparison found different replaces the local one; a new one
            // that meets a file there by the time it lands is refused.
            item.replace = verdict.state == FileState::Changed;
            refused.emplace_back();
            break;
          case FileState::Duplicate:
            refused.push_back(provider::ProviderError::io(
                "another file of this copy has the same destination: " + item.dest_path));
            break;
          case FileState::Refused:
            refused.push_back(verdict.refusal);
            break;
        }
        items.push_back(std::move(item));
      };
  const ComparedFolder folder{request.dest, request.subfolders, chosen};
  co_await compare_files(state.hash_cache, kind, folder, compared, false, stop, found);
  summary.to_copy = items.size();
  if (!items.empty()) {
    // Every file is written below the chosen folder, never through a link.
    const auto counts = co_await engine::run_copy_job(
        app, std::move(*client), std::move(items), std::move(request.options), std::move(cancel),
        state.copies, std::move(refused), sessions::token_renewal(app, state, request.provider),
        chosen);
    summary.failed = counts.failed;
    summary.copied = counts.copied;
  }
  co_return summary;
}

}  // namespace quarlane::watches
