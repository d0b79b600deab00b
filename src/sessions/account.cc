/*
 * Builds the account answer in two awaited steps, a provider session and then an account request
 * over it. Only the second step's failure becomes an error; a missing session gives an empty
 * answer instead.
 */
#include "sessions/account.h"

#include "remote/operations.h"
#include "sessions/session.h"

namespace quarlane::sessions {

Task<Result<std::optional<provider::AccountInfo>, std::string>> provider_account(
    const platform::AppHandle& app, state::AppState& state, provider::ProviderKind kind) {
  using Answer = Result<std::optional<provider::AccountInfo>, std::string>;
  auto session = co_await provider_session(app, state, kind);
  if (!session) co_return std::optional<provider::AccountInfo>();
  auto account = co_await remote::account(*session);
  if (!account) co_return Answer(display_text(account.error()));
  co_return std::optional<provider::AccountInfo>(std::move(*account));
}

}  // namespace quarlane::sessions
