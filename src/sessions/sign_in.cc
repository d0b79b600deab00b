#include "sessions/sign_in.h"

#include <mutex>
#include <utility>

#include "base/json.h"
#include "base/log.h"
#include "dropbox/account.h"
#include "onedrive/account.h"
#include "provider/oauth/pkce.h"
#include "provider/oauth/redirect_listener.h"
#include "provider/oauth/token_store.h"
#include "runtime/runtime.h"
#include "sessions/oauth_provider.h"

namespace quarlane::state {

// One sign-in's hold on the port (AppState::sign_in_port): the outcome that ends its wait,
// and the signal that it has let go of the port.
struct SignInListening {
  std::shared_ptr<provider::oauth::RedirectOutcome> outcome =
      std::make_shared<provider::oauth::RedirectOutcome>();
  runtime::SharedOutcome<bool> released;
};

}  // namespace quarlane::state

namespace quarlane::sessions {

namespace {

using provider::ProviderKind;
namespace shared = provider::oauth;

// A sign-in's turn on the port, from the command's start until its redirect has come (or it
// failed): it becomes the port's owner at once and lets go when released or destroyed.
class PortTurn {
 public:
  explicit PortTurn(state::SignInPort& port) : port_(port) {
    std::lock_guard lock(port_.mutex);
    previous_ = std::exchange(port_.current, mine_);
  }
  ~PortTurn() { release(); }
  PortTurn(const PortTurn&) = delete;
  PortTurn& operator=(const PortTurn&) = delete;

  // Ends the sign-in that owned the port before, if any, and waits until it has let go.
  Task<void> replace_previous() {
    if (!previous_) co_return;
    previous_->outcome->set(shared::sign_in_replaced());
    (void)co_await previous_->released.wait();
    previous_.reset();
  }
  // False once a newer sign-in has taken over.
  bool owns_port() {
    std::lock_guard lock(port_.mutex);
    return port_.current == mine_;
  }
  const std::shared_ptr<shared::RedirectOutcome>& outcome() const { return mine_->outcome; }
  void release() {
    {
      std::lock_guard lock(port_.mutex);
      if (port_.current == mine_) port_.current.reset();
    }
    mine_->released.set(true);
  }

 private:
  state::SignInPort& port_;
  std::shared_ptr<state::SignInListening> mine_ = std::make_shared<state::SignInListening>();
  std::shared_ptr<state::SignInListening> previous_;
};

// Tells the page the address to open by hand when no browser could be opened.
void offer_address(const platform::AppHandle& app, std::string_view provider,
                   const std::string& url) {
  if (!app.emit) return;
  OrderedJson payload;
  payload["provider"] = provider;
  payload["url"] = url;
  app.emit(kSignInAddressEvent, to_json_text(payload));
}

// The account that a new access token belongs to, with the provider's own error text.
Task<Result<provider::AccountInfo, std::string>> account_of(const platform::AppHandle& app,
                                                            ProviderKind kind,
                                                            std::string access_token) {
  switch (kind) {
    case ProviderKind::Dropbox: {
      const auto client = dropbox_client(app, std::move(access_token));
      auto account = co_await dropbox::dropbox_account(client);
      if (!account) co_return fail(display_text(account.error()));
      co_return std::move(*account);
    }
    case ProviderKind::OneDrive: {
      const auto client = onedrive_client(app, std::move(access_token));
      auto account = co_await onedrive::onedrive_account(client);
      if (!account) co_return fail(display_text(account.error()));
      co_return std::move(*account);
    }
    case ProviderKind::Frameio:
      break;
  }
  co_return fail(std::string(kFrameioHasNoSignIn));
}

Task<Result<provider::AccountInfo, std::string>> sign_in(const platform::AppHandle& app,
                                                         state::AppState& state,
                                                         OAuthProvider oauth) {
  const shared::SignInProvider& described = oauth.description;
  const shared::Pkce pkce = shared::generate_pkce();
  std::string expected_state = shared::random_state();
  const std::string url = shared::authorize_url(
      app.endpoints.get(described.authorize_endpoint), described.authorize_query,
      {.code_challenge = pkce.challenge, .state = expected_state});
  log_line("[" + std::string(described.log_tag) + "] authorize: " + url);

  PortTurn turn(state.sign_in_port);
  co_await turn.replace_previous();
  // Bound before the browser opens, so that a fast redirect cannot find the port closed
  // and a port taken by another program fails before a login page that could not complete.
  const auto executor = co_await asio::this_coro::executor;
  auto listener = shared::bind_loopback(executor, app.listen_port);
  if (!listener) co_return fail(display_text(listener.error()));
  if (!turn.owns_port()) co_return fail(display_text(shared::sign_in_replaced()));
  auto opened =
      app.open_url ? app.open_url(url) : Result<void, std::string>(std::string("no URL opener"));
  if (!opened) {
    // The sign-in goes on: the user can open the address by hand.
    log_line("[" + std::string(described.log_tag) +
             "] could not open the browser: " + opened.error());
    offer_address(app, described.log_tag, url);
  }
  auto code = co_await shared::wait_for_redirect(std::move(*listener), std::move(expected_state),
                                                 turn.outcome(), app.sleeper);
  turn.release();
  if (!code) co_return fail(display_text(code.error()));

  auto token = co_await request_token(
      app, described,
      shared::form_body(described.code_exchange, {.code = *code, .code_verifier = pkce.verifier}));
  if (!token) co_return fail(display_text(token.error()));

  if (token->refresh_token) {
    const std::string& refresh_token = *token->refresh_token;
    // Under the session lock, which a refresh holds from reading the stored token to saving
    // its rotated one: a refresh of the earlier sign-in saves before this, never after.
    auto session = co_await oauth.session.lock();
    // A new sign-in's token may be sent again: an ended session is over.
    session->sign_in_ended.reset();
    // A failed save is not reported: the sign-in goes on without a stored token.
    auto save = [&store = app.credentials, entry = described.refresh_token_entry, &refresh_token] {
      return shared::save_refresh_token(store, entry, refresh_token);
    };
    (void)co_await runtime::run_blocking(save);
  }

  auto account = co_await account_of(app, described.kind, token->access_token);
  if (!account) co_return fail(std::move(account).error());

  {
    auto session = co_await oauth.session.lock();
    session->sign_in_ended.reset();
    session->access_token = token->access_token;
    switch (described.sign_in_writes) {
      case shared::SignInWrites::RootNamespace:
        session->root_namespace_id = account->root_namespace_id;
        break;
      case shared::SignInWrites::Expiry:
        session->expires_at = shared::expiry_after(
            app.monotonic_clock(),
            shared::session_lifetime_secs(token->expires_in, described.default_lifetime_secs));
        break;
    }
  }
  co_return std::move(*account);
}

}  // namespace

Task<Result<provider::AccountInfo, std::string>> connect_provider(const platform::AppHandle& app,
                                                                  state::AppState& state,
                                                                  provider::ProviderKind kind) {
  if (const auto oauth = oauth_provider(state, kind)) return sign_in(app, state, *oauth);
  return []() -> Task<Result<provider::AccountInfo, std::string>> {
    co_return fail(std::string(kFrameioHasNoSignIn));
  }();
}

}  // namespace quarlane::sessions
