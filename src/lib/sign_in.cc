#include "lib/sign_in.h"

#include "base/log.h"
#include "lib/oauth_providers.h"
#include "provider/model/oauth.h"
#include "runtime/runtime.h"

namespace quarlane::lib {
namespace {

using oauth_providers::DropboxSide;
using oauth_providers::OneDriveSide;
namespace shared = provider::oauth;

template <class Side>
Task<Result<provider::AccountInfo, std::string>> sign_in(const platform::AppHandle& app,
                                                         AppState& state) {
  using Error = typename Side::Error;
  const shared::Pkce pkce = shared::generate_pkce();
  std::string expected_state = shared::random_state();
  const std::string url = Side::authorize_url(app, pkce.challenge, expected_state);
  log_line("[" + std::string(Side::kTag) + "] authorize: " + url);

  // Bound before the browser opens, so that a fast redirect cannot find the port closed
  // and a second sign-in fails before it shows a login page that could not complete.
  const auto executor = co_await asio::this_coro::executor;
  auto acceptor = shared::bind_loopback(executor, app.listen_port);
  if (!acceptor) {
    co_return fail(display_text(shared::to_client_error<Error>(std::move(acceptor).error())));
  }
  auto opened = app.open_url ? app.open_url(url)
                             : Result<void, std::string>(std::string("no URL opener"));
  if (!opened) {
    // The listener goes on waiting: the user may still finish in a browser opened by hand.
    asio::co_spawn(executor, Side::wait(std::move(*acceptor), std::move(expected_state)),
                   asio::detached);
    co_return fail(opened.error());
  }
  auto code = co_await Side::wait(std::move(*acceptor), std::move(expected_state));
  if (!code) co_return fail(display_text(code.error()));

  auto token =
      co_await oauth_providers::request_token<Side>(app, Side::exchange_body(*code, pkce.verifier));
  if (!token) co_return fail(display_text(token.error()));

  if (token->refresh_token) {
    const std::string& refresh_token = *token->refresh_token;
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
    case provider::ProviderKind::Dropbox: return sign_in<DropboxSide>(app, state);
    case provider::ProviderKind::OneDrive: return sign_in<OneDriveSide>(app, state);
    case provider::ProviderKind::Frameio: break;
  }
  return []() -> Task<Result<provider::AccountInfo, std::string>> {
    co_return fail(std::string(kFrameioHasNoSignIn));
  }();
}

}  // namespace quarlane::lib
