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
  std::vector<const provider::RemoteEntry*> entries;
  std::vector<std::optional<std::filesystem::path>> locals;
  std::vector<std::string> shown;
  const UnplainNames unplain(*listed);
  for (const auto& entry : *listed) {
    if (!keep_scan_entry(entry, request.skip_metadata)) continue;
    const std::string relative = relative_path(request.remote_path, entry.path);
    std::optional<std::filesystem::path> local;
    if (!unplain.refuses(entry)) local = local_path(request.dest, relative);
    shown.push_back(local_path_text(request.dest, relative, local));
    entries.push_back(&entry);
    locals.push_back(std::move(local));
  }
  summary.total = entries.size();
  // The first file of a local path owns it; a later one is never compared nor copied.
  const auto duplicate = co_await engine::later_duplicates(request.dest, locals);
  std::vector<Comparison> compared;
  std::vector<std::size_t> listed_at;  // each compared file's place in the listing
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (duplicate[i]) continue;
    compared.push_back({entries[i], std::move(locals[i])});
    listed_at.push_back(i);
  }
  std::vector<engine::CopyItem> items;
  // A file whose remote name maps to no local path, or whose local path an earlier file owns,
  // is queued with the others and failed by the job without touching the disk.
  std::vector<std::optional<provider::ProviderError>> refused;
  const bool archive = request.archive;  // a local, for the lambda (see job_cancel above)
  const auto item_of = [&shown, &entries, archive](std::size_t i) {
    const provider::RemoteEntry& entry = *entries[i];
    return engine::CopyItem{entry.path,          entry.id, remote_size(entry), entry.content_hash,
                            std::move(shown[i]), archive};
  };
  const std::function<void(std::size_t, FileState)> found = [&](std::size_t k, FileState file) {
    if (file == FileState::Synced) {
      ++summary.skipped;
      return;
    }
    engine::CopyItem item = item_of(listed_at[k]);
    if (compared[k].local) {
      refused.emplace_back();
    } else if (unplain.refuses(*entries[listed_at[k]])) {
      refused.push_back(provider::ProviderError::io("unsafe file name"));
    } else {
      refused.push_back(provider::ProviderError::io(
          "remote path does not map to a file under the destination folder: " + item.remote_path));
    }
    items.push_back(std::move(item));
  };
  const ComparedFolder folder{request.dest, request.subfolders};
  co_await compare_files(state.hash_cache, kind, folder, compared, false, stop, found);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!duplicate[i]) continue;
    engine::CopyItem item = item_of(i);
    refused.push_back(provider::ProviderError::io(
        "another file of this copy has the same destination: " + item.dest_path));
    items.push_back(std::move(item));
  }
  summary.to_copy = items.size();
  if (!items.empty()) {
    // Every file is written below dest, never through a link out of it.
    const auto counts = co_await engine::run_copy_job(
        app, std::move(*client), std::move(items), std::move(request.options), std::move(cancel),
        state.copies, std::move(refused), sessions::token_renewal(app, state, request.provider),
        request.dest);
    summary.failed = counts.failed;
    summary.copied = counts.copied;
  }
  co_return summary;
}

}  // namespace quarlane::watches
