#include "engine/copy_job.h"

#include <set>

#include "base/utf8.h"
#include "engine/partial_files.h"
#include "runtime/bounded.h"

namespace quarlane::engine {
namespace {

// Refuses each item whose destination an earlier item, not refused itself, has already.
void refuse_shared_destinations(const std::vector<CopyItem>& items,
                                std::vector<std::optional<provider::ProviderError>>& refused) {
  std::set<std::string> taken;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i < refused.size() && refused[i]) continue;
    const auto& dest = items[i].dest_path;
    if (taken.insert(std::filesystem::path(dest).lexically_normal().native()).second) continue;
    refused.resize(items.size());
    refused[i] = provider::ProviderError::io(
        "another file of this copy has the same destination: " + utf8_lossy(dest));
  }
}

Task<void> copy_files(std::shared_ptr<CopyJobState> job, std::vector<CopyItem> items,
                      std::size_t files_at_once) {
  auto start = [job](const CopyItem& item) { return copy_file(job, item); };
  co_await runtime::for_each_bounded(files_at_once, items, start);
}

}  // namespace

JobLimits job_limits_for(const provider::ProviderClient& client) {
  switch (provider::kind_of(client)) {
    case provider::ProviderKind::Dropbox:
    case provider::ProviderKind::OneDrive:
      return JobLimits{3, 12};
    case provider::ProviderKind::Frameio:
      return JobLimits{2, 8};
  }
  return JobLimits{};
}

Task<CopyJobCounts> run_copy_job(const platform::AppHandle& app, provider::ProviderClient client,
                                 std::vector<CopyItem> items, CopyOptions options,
                                 std::shared_ptr<JobCancel> cancel,
                                 std::vector<std::optional<provider::ProviderError>> refused,
                                 provider::TokenRenewal renew_token, std::filesystem::path folder) {
  std::string date = unix_now_string(app.wall_clock);
  const JobLimits limits = job_limits_for(client);
  for (const auto& item : items)
    emit_progress(app, TransferProgress::create(item, 0, Status::queued, Checksum::idle));

  refuse_shared_destinations(items, refused);
  std::uint64_t failed_refused = 0;
  if (!refused.empty()) {
    std::vector<CopyItem> kept;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i >= refused.size() || !refused[i]) {
        kept.push_back(std::move(items[i]));
      } else if (!cancel->requested()) {  // passed over silently once cancelled
        ++failed_refused;
        auto progress = TransferProgress::create(items[i], 0, Status::error, Checksum::idle);
        progress.message = display_text(*refused[i]);
        emit_progress(app, progress);
      }
    }
    items = std::move(kept);
  }
  co_await sweep_stale_partials(items, app.wall_clock, fs::lock_existing, folder);

  auto job =
      std::make_shared<CopyJobState>(app, std::move(client), std::move(options), std::move(date),
                                     std::move(cancel), limits.connection_permits);
  job->failed.fetch_add(failed_refused);
  job->renew_token = std::move(renew_token);
  job->folder = std::move(folder);
  co_await copy_files(job, std::move(items), limits.files_at_once);
  co_return CopyJobCounts{job->failed.load(), job->copied.load()};
}

}  // namespace quarlane::engine
