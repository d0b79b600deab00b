#include "engine/copy_job.h"

#include <boost/asio/strand.hpp>

#include "engine/partial_files.h"
#include "runtime/bounded.h"

namespace quarlane::engine {
namespace {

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
                                 provider::TokenRenewal renew_token) {
  std::string date = unix_now_string(app.wall_clock);
  const JobLimits limits = job_limits_for(client);
  for (const auto& item : items)
    emit_progress(app, TransferProgress::create(item, 0, Status::queued, Checksum::idle));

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
  co_await sweep_stale_partials(items, app.wall_clock);

  auto job =
      std::make_shared<CopyJobState>(app, std::move(client), std::move(options), std::move(date),
                                     std::move(cancel), limits.connection_permits);
  job->failed.fetch_add(failed_refused);
  job->renew_token = std::move(renew_token);
  // The files and their ranges run on one strand, so the job's bookkeeping needs no lock
  // whatever executor the caller runs on. What the job hands to itself (a permit, a
  // finished range, a file's next step) is a continuation: it runs on the same worker
  // once the current step returns, instead of waking another worker for a strand that
  // runs one step at a time anyway; with many small files such wake-ups add up.
  auto strand = asio::make_strand(
      asio::prefer(co_await asio::this_coro::executor, asio::execution::relationship.continuation));
  // From here a cancel also drops the requests in flight, on that strand.
  job->cancel->on_request(strand, [weak = std::weak_ptr<CopyJobState>(job)] {
    if (auto running = weak.lock()) running->drop_requests();
  });
  struct Detach {
    JobCancel& cancel;
    ~Detach() { cancel.detach(); }
  } detach{*job->cancel};
  auto files = copy_files(job, std::move(items), limits.files_at_once);
  co_await asio::co_spawn(strand, std::move(files), asio::use_awaitable);
  co_return CopyJobCounts{job->failed.load(), job->copied.load()};
}

}  // namespace quarlane::engine
