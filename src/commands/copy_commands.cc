/*
 * Runs start_copy's body: it first awaits a provider session under the job's cancel, then runs one
 * copy job over the items and answers with the number of files that failed. The cancel is shared
 * with the job, so cancel_transfers reaches both steps.
 */
#include "commands/copy_commands.h"

#include "engine/copy_job.h"
#include "sessions/session.h"

namespace quarlane::commands {

Task<Result<std::uint64_t, std::string>> start_copy(const platform::AppHandle& app,
                                                    state::AppState& state,
                                                    std::vector<engine::CopyItem> items,
                                                    engine::CopyOptions options,
                                                    provider::ProviderKind provider,
                                                    std::shared_ptr<engine::JobCancel> cancel) {
  // `cancel` is dereferenced here, so it must not be null; the dispatcher registers one for every
  // start_copy call before its task starts.
  auto session = co_await sessions::provider_session_for_job(app, state, provider, *cancel);
  // The outer result is empty only when the cancel ended the wait, so nothing was copied and 0 is
  // answered.
  if (!session) co_return success(std::uint64_t{0});  // cancelled before any file started
  if (!*session) co_return fail(std::move(*session).error());
  // The job gets the shared copies state and the token renewal built for this same provider.
  const auto counts = co_await engine::run_copy_job(
      app, std::move(**session), std::move(items), std::move(options), std::move(cancel),
      state.copies, {}, sessions::token_renewal(app, state, provider));
  co_return counts.failed;
}

}  // namespace quarlane::commands
