#include "lib/sign_in.h"

#include <mutex>
#include <utility>

#include "base/json.h"
#include "base/log.h"
#include "lib/oauth_providers.h"
#include "provider/model/oauth.h"
#include "runtime/runtime.h"

namespace quarlane::lib {

// One sign-in's hold on the port (AppState::sign_in_port): the outcome that ends its wait,
// and the signal that it has let go of the port.
struct SignInListening {
  std::shared_ptr<provider::oauth::RedirectOutcome> outcome =
      std::make_shared<provider::oauth::RedirectOutcome>();
  runtime::SharedOutcome<bool> released;
};

namespace {

using oauth_providers::DropboxSide;
using oauth_providers::OneDriveSide;
namespace shared = provider::oauth;

// A sign-in's turn on the port, from the command's start until its redirect has come (or it
// failed): it becomes the port's owner at once and lets go when released or destroyed.
class PortTurn {
 public:
  explicit PortTurn(SignInPort& port) : port_(port) {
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
  SignInPort& port_;
  std::shared_ptr<SignInListening> mine_ = std::make_shared<SignInListening>();
  std::shared_ptr<SignInListening> previous_;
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

template <class Side>
Task<Result<provider::AccountInfo, std::string>> sign_in(const platform::AppHandle& app,
                                                         AppState& state) {
  using Error = typename Side::Error;
  const shared::Pkce pkce = shared::generate_pkce();
  std::string expected_state = shared::random_state();
  const std::string url = Side::authorize_url(app, pkce.challenge, expected_state);
  log_line("[" + std::string(Side::kTag) + "] authorize: " + url);

  PortTurn turn(state.sign_in_port);
  co_await turn.replace_previous();
  // Bound before the browser opens, so that a fast redirect cannot find the port closed
  // and a port taken by another program fails before a login page that could not complete.
  const auto executor = co_await asio::this_coro::executor;
  auto listener = shared::bind_loopback(executor, app.listen_port);
  if (!listener) {
    co_return fail(display_text(shared::to_client_error<Error>(std::move(listener).error())));
  }
  if (!turn.owns_port()) {
    co_return fail(display_text(shared::to_client_error<Error>(shared::sign_in_replaced())));
  }
  auto opened =
      app.open_url ? app.open_url(url) : Result<void, std::string>(std::string("no URL opener"));
  if (!opened) {
    // The sign-in goes on: the user can open the address by hand.
    log_line("[" + std::string(Side::kTag) + "] could not open the browser: " + opened.error());
    offer_address(app, Side::kTag, url);
  }
  auto code = co_await Side::wait(std::move(*listener), std::move(expected_state), turn.outcome());
  turn.release();
  if (!code) co_return fail(display_text(code.error()));

  auto token =
      co_await oauth_providers::request_token<Side>(app, Side::exchange_body(*code, pkce.verifier));
  if (!token) co_return fail(display_text(token.error()));

  if (token->refresh_token) {
    const std::string& refresh_token = *token->refresh_token;
    // Under the session lock, which a refresh holds from reading the stored token to saving
    // its rotated one: a refresh of the earlier sign-in saves before this, never after.
    auto session = co_await Side::session(state).lock();
    // A failed save is not reported: the sign-in goes on without a stored token.
    (void)co_await runtime::run_blocking(
        [&store = app.credentials, &refresh_token] { return Side::save(store, refresh_token); });
  }

  auto account = co_await [&]() -> Task<Result<provider::AccountInfo, Error>> {
    const auto client = Side::client(app, token->access_token);
    co_return co_await Side::account(client);
  }();
  if (!account) co_return fail(display_text(account.error()));

  {
    auto session = co_await Side::session(state).lock();
    Side::write_signed_in(*session, *token, *account, app.monotonic_clock());
  }
  co_return std::move(*account);
}

}  // namespace

Task<Result<provider::AccountInfo, std::string>> connect_provider(const platform::AppHandle& app,
                                                                  AppState& state,
                                                                  provider::ProviderKind kind) {
  switch (kind) {
    case provider::ProviderKind::Dropbox:
      return sign_in<DropboxSide>(app, state);
    case provider::ProviderKind::OneDrive:
      return sign_in<OneDriveSide>(app, state);
    case provider::ProviderKind::Frameio:
      break;
  }
  return []() -> Task<Result<provider::AccountInfo, std::string>> {
    co_return fail(std::string(kFrameioHasNoSignIn));
  }();
}

}  // namespace quarlane::lib
