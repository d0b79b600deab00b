#include "sessions/session.h"

#include "dropbox/account.h"
#include "provider/oauth/token_store.h"
#include "runtime/runtime.h"
#include "runtime/shared_outcome.h"
#include "sessions/frameio_session.h"
#include "sessions/oauth_provider.h"

namespace quarlane::sessions {
namespace {

using provider::OAuthError;
using provider::ProviderKind;
using provider::TokenSession;
using provider::oauth::SignInProvider;

// The credential store blocks (D-Bus on Linux): its calls go to the blocking pool. A read
// that failed there finds no token, as any failed read of the store does.
Task<std::optional<std::string>> load_stored_token(const platform::AppHandle& app,
                                                   const SignInProvider& described) {
  auto load = [&store = app.credentials, entry = described.refresh_token_entry] {
    return provider::oauth::load_refresh_token(store, entry);
  };
  auto loaded = co_await runtime::run_blocking(load);
  co_return loaded ? std::move(*loaded) : std::nullopt;
}

bool reusable(const platform::AppHandle& app, const TokenSession& session) {
  return session.access_token && session.expires_at && app.monotonic_clock() < *session.expires_at;
}

// Refreshes the session's access token with the stored refresh token; the caller holds the
// session lock across it, so that every caller waiting for the lock finds the new token.
Task<Result<std::string, OAuthError>> refresh(const platform::AppHandle& app,
                                              const SignInProvider& described,
                                              TokenSession& session,
                                              const std::string& refresh_token) {
  auto token = co_await request_token(
      app, described,
      provider::oauth::form_body(described.refresh_grant, {.refresh_token = refresh_token}));
  if (!token) {
    if (token.error().kind == OAuthError::Kind::SignInEnded) {
      // The refused token is never sent again: the session ends here, and the stored token
      // goes (a failed removal is harmless while the session stays ended).
      session = TokenSession{.sign_in_ended = token.error().text};
      auto remove = [&store = app.credentials, entry = described.refresh_token_entry] {
        return provider::oauth::delete_refresh_token(store, entry);
      };
      (void)co_await runtime::run_blocking(remove);
    }
    co_return std::move(token).error();
  }

  if (described.keeps_rotated_refresh_token && token->refresh_token) {
    const std::string& rotated = *token->refresh_token;
    // A failed save keeps the old stored token; the session goes on with the new one.
    auto save = [&store = app.credentials, entry = described.refresh_token_entry, &rotated] {
      return provider::oauth::save_refresh_token(store, entry, rotated);
    };
    (void)co_await runtime::run_blocking(save);
  }
  session.expires_at = provider::oauth::expiry_after(
      app.monotonic_clock(),
      provider::oauth::session_lifetime_secs(token->expires_in, described.default_lifetime_secs));
  session.access_token = token->access_token;
  co_return std::move(token->access_token);
}

// An access token that is valid now: the session's own while unexpired, else a refreshed
// one. The session lock is held from the reuse test to the end of the refresh.
Task<Result<std::string, OAuthError>> current_access_token(const platform::AppHandle& app,
                                                           OAuthProvider oauth) {
  auto session = co_await oauth.session.lock();
  if (session->sign_in_ended) co_return OAuthError::sign_in_ended(*session->sign_in_ended);
  if (reusable(app, *session)) co_return std::string(*session->access_token);
  const auto refresh_token = co_await load_stored_token(app, oauth.description);
  if (!refresh_token) {
    if (session->access_token) co_return std::string(*session->access_token);
    co_return OAuthError::not_authenticated();
  }
  co_return co_await refresh(app, oauth.description, *session, *refresh_token);
}

// A token to send in place of `refused`: the session's own when it is another one and
// unexpired (another range renewed it already), else a refresh under the session lock.
// Without a stored refresh token only another token of the session serves. A failure is
// the display text of the client error: the reason the sign-in could not be renewed.
Task<Result<std::string, std::string>> renew(const platform::AppHandle& app, OAuthProvider oauth,
                                             const std::string& refused) {
  auto session = co_await oauth.session.lock();
  if (session->sign_in_ended) {
    co_return fail(display_text(OAuthError::sign_in_ended(*session->sign_in_ended)));
  }
  const bool other = session->access_token && *session->access_token != refused;
  if (other && reusable(app, *session)) co_return success(std::string(*session->access_token));
  const auto refresh_token = co_await load_stored_token(app, oauth.description);
  if (!refresh_token) {
    if (other) co_return success(std::string(*session->access_token));
    co_return fail(display_text(OAuthError::not_authenticated()));
  }
  auto token = co_await refresh(app, oauth.description, *session, *refresh_token);
  if (!token) co_return fail(display_text(token.error()));
  co_return success(std::move(*token));
}

// One renewal, as a task of its own: it completes, and keeps what it got in the session and
// the credential store, whatever becomes of the ranges that wait on it.
Task<void> run_renewal(platform::AppHandle app, state::AppState& state, OAuthProvider oauth,
                       std::string refused,
                       std::shared_ptr<state::TokenRenewals::Outcome> outcome) {
  auto renewed = co_await renew(app, oauth, refused);
  {
    std::lock_guard lock(state.token_renewals.mutex);
    const auto entry = oauth.renewals.find(refused);
    if (entry != oauth.renewals.end() && entry->second == outcome) oauth.renewals.erase(entry);
  }
  outcome->set(std::move(renewed));
}

// Joins the renewal of `refused` under way, or starts it. A cancelled range stops waiting
// and leaves the renewal to the others.
Task<Result<std::string, std::string>> renewed_access_token(platform::AppHandle app,
                                                            state::AppState& state,
                                                            OAuthProvider oauth,
                                                            std::string refused) {
  std::shared_ptr<state::TokenRenewals::Outcome> outcome;
  bool first = false;
  {
    std::lock_guard lock(state.token_renewals.mutex);
    auto& entry = oauth.renewals[refused];
    first = !entry;
    if (first) entry = std::make_shared<state::TokenRenewals::Outcome>();
    outcome = entry;
  }
  if (first) {
    runtime::spawn_apart(co_await asio::this_coro::executor,
                         run_renewal(app, state, oauth, refused, outcome));
  }
  auto renewed = co_await outcome->wait();
  // The range was cancelled: it reads its own cancellation and never shows this text.
  if (!renewed) co_return fail(std::string());
  co_return std::move(*renewed);
}

// Keeps the root namespace id the service answered a request with (the account joined or
// left a team space) for the sessions after it, unless the session was signed out meanwhile.
Task<void> keep_root_namespace(runtime::Guarded<TokenSession>& guarded, std::string root) {
  auto session = co_await guarded.lock();
  if (session->access_token) session->root_namespace_id = std::move(root);
}

Task<Result<remote::ProviderClient, std::string>> dropbox_session(const platform::AppHandle& app,
                                                                  state::AppState& state) {
  const auto oauth = *oauth_provider(state, ProviderKind::Dropbox);
  auto token = co_await current_access_token(app, oauth);
  if (!token) co_return fail(display_text(token.error()));
  auto client = dropbox_client(app, *token, token_renewal(app, state, ProviderKind::Dropbox));
  client.keep_root = [&guarded = oauth.session](std::string root) {
    return keep_root_namespace(guarded, std::move(root));
  };
  {
    // Held across the account request so that one request fills the id for every waiter.
    auto session = co_await oauth.session.lock();
    if (!session->root_namespace_id) {
      // A renewal takes the session lock held here: this one request renews nothing.
      auto held = client;
      held.bearer = std::make_shared<provider::BearerToken>(std::move(*token));
      auto account = co_await dropbox::dropbox_account(held);
      // A failed account request leaves the id unknown; the next session asks again.
      if (account) session->root_namespace_id = account->root_namespace_id;
    }
    client.root_namespace_id = session->root_namespace_id;
  }
  co_return remote::ProviderClient(std::move(client));
}

Task<Result<remote::ProviderClient, std::string>> onedrive_session(const platform::AppHandle& app,
                                                                   state::AppState& state) {
  const auto oauth = *oauth_provider(state, ProviderKind::OneDrive);
  auto token = co_await current_access_token(app, oauth);
  if (!token) co_return fail(display_text(token.error()));
  auto client =
      onedrive_client(app, std::move(*token), token_renewal(app, state, ProviderKind::OneDrive));
  co_return remote::ProviderClient(std::move(client));
}

Task<Result<void, std::string>> sign_out(const platform::AppHandle& app, OAuthProvider oauth) {
  auto session = co_await oauth.session.lock();
  auto remove = [&store = app.credentials, entry = oauth.description.refresh_token_entry] {
    return provider::oauth::delete_refresh_token(store, entry);
  };
  auto removed = co_await runtime::run_blocking(remove);
  *session = TokenSession{};
  if (!removed) co_return display_text(OAuthError::token_store(removed.error().text()));
  if (!*removed) co_return display_text(removed->error());
  co_return Result<void, std::string>();
}

using SessionOutcome = runtime::SharedOutcome<Result<remote::ProviderClient, std::string>>;

Task<void> make_session(platform::AppHandle app, state::AppState& state, ProviderKind kind,
                        std::shared_ptr<SessionOutcome> outcome) {
  outcome->set(co_await provider_session(app, state, kind));
}

}  // namespace

// Plain functions handing back the chosen task: nothing to await here.
Task<Result<remote::ProviderClient, std::string>> provider_session(const platform::AppHandle& app,
                                                                   state::AppState& state,
                                                                   ProviderKind kind) {
  switch (kind) {
    case ProviderKind::Dropbox:
      return dropbox_session(app, state);
    case ProviderKind::OneDrive:
      return onedrive_session(app, state);
    case ProviderKind::Frameio:
      break;
  }
  return frameio_provider_session(app, state);
}

Task<std::optional<Result<remote::ProviderClient, std::string>>> provider_session_for_job(
    const platform::AppHandle& app, state::AppState& state, ProviderKind kind,
    engine::JobCancel& cancel) {
  if (cancel.requested()) co_return std::nullopt;
  auto outcome = std::make_shared<SessionOutcome>();
  runtime::spawn_apart(co_await asio::this_coro::executor, make_session(app, state, kind, outcome));
  // Nothing when the job's cancellation ends the wait (nothing suspends between the check
  // above and the wait, so a cancel falls before it or during it).
  co_return co_await outcome->wait();
}

provider::TokenRenewal token_renewal(const platform::AppHandle& app, state::AppState& state,
                                     ProviderKind kind) {
  const auto oauth = oauth_provider(state, kind);
  if (!oauth) return {};
  return [app, &state, oauth = *oauth](std::string refused) {
    return renewed_access_token(app, state, oauth, std::move(refused));
  };
}

Task<Result<void, std::string>> provider_disconnect(const platform::AppHandle& app,
                                                    state::AppState& state, ProviderKind kind) {
  if (const auto oauth = oauth_provider(state, kind)) return sign_out(app, *oauth);
  return frameio_disconnect(app, state);
}

}  // namespace quarlane::sessions
