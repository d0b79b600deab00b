// What differs between Dropbox and OneDrive in sessions and sign-in, as two records of
// static members: the session field, endpoints, token bodies and reader, the stored
// refresh token, the account request and how a sign-in writes the session. Internal to
// src/lib (session.cc, sign_in.cc).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "dropbox/account.h"
#include "dropbox/oauth.h"
#include "lib/app_state.h"
#include "onedrive/account.h"
#include "onedrive/oauth.h"
#include "platform/app_handle.h"

namespace quarlane::lib::oauth_providers {

using provider::TokenSession;
using provider::oauth::TokenResponse;

// The Dropbox record: its session lives in dropbox_session, the refresh token is stored through
// the dropbox::oauth helpers, and a sign-in stores the access token and root namespace id but
// leaves the expiry alone.
struct DropboxSide {
  using Error = provider::DropboxError;
  using Client = dropbox::DropboxClient;
  static constexpr std::string_view kTag = "dropbox";
  static constexpr std::string_view kTokenUrl = platform::kDropboxTokenUrl;
  static constexpr std::string_view kAuthorizeUrl = platform::kDropboxAuthorizeUrl;
  static constexpr std::int64_t kDefaultLifetime = dropbox::oauth::kDefaultLifetimeSecs;
  // Dropbox hands out long-lived refresh tokens: a refresh answer's token is not kept.
  static constexpr bool kKeepsRotatedRefreshToken = false;

  // Hands back the AppState field itself, so every caller locks the same async mutex and one
  // refresh serves all waiters.
  static runtime::Guarded<TokenSession>& session(AppState& state) { return state.dropbox_session; }
  static TokenRenewals::UnderWay& renewals(AppState& state) { return state.token_renewals.dropbox; }
  static std::optional<std::string> load(const platform::CredentialStore& store) {
    return dropbox::oauth::load_refresh_token(store);
  }
  static Result<void, Error> save(const platform::CredentialStore& store, std::string_view t) {
    return dropbox::oauth::save_refresh_token(store, t);
  }
  static Result<void, Error> remove(const platform::CredentialStore& store) {
    return dropbox::oauth::delete_refresh_token(store);
  }
  static std::string authorize_url(const platform::AppHandle& app, std::string_view challenge,
                                   std::string_view state) {
    // The endpoint is resolved through app.endpoints under kAuthorizeUrl rather than used as a
    // fixed string, as are the token URL and the API bases.
    return dropbox::oauth::authorize_url(app.endpoints.get(kAuthorizeUrl), challenge, state);
  }
  static std::string exchange_body(std::string_view code, std::string_view verifier) {
    return dropbox::oauth::code_exchange_body(code, verifier);
  }
  static std::string refresh_body(std::string_view t) { return dropbox::oauth::refresh_body(t); }
  // Serves both a real token answer and the body-less response that request_token builds from a
  // failing status.
  static Result<TokenResponse, Error> read(const http::Response& r) {
    return dropbox::oauth::read_token_response(r);
  }
  // Forwards the listener, the expected state and the outcome by move and returns the task
  // unstarted, so the caller's co_await drives the wait.
  static Task<Result<std::string, Error>> wait(
      provider::oauth::LoopbackListener listener, std::string state,
      std::shared_ptr<provider::oauth::RedirectOutcome> outcome) {
    return dropbox::oauth::wait_for_redirect(std::move(listener), std::move(state),
                                             std::move(outcome));
  }
  // The client takes the app's sleeper, so its waits go through the same sleeper as the rest of
  // the app.
  static Client client(const platform::AppHandle& app, std::string access_token) {
    auto c = Client::create(std::move(access_token), dropbox::DropboxBases::from(app.endpoints));
    c.sleeper = app.sleeper;
    return c;
  }
  static Task<Result<provider::AccountInfo, Error>> account(const Client& c) {
    return dropbox::dropbox_account(c);
  }
  // The sign-in leaves the expiry as it was, so the next session refreshes at once.
  static void write_signed_in(TokenSession& s, const TokenResponse& token,
                              const provider::AccountInfo& account,
                              std::chrono::steady_clock::time_point) {
    // expires_at is not written, so an expiry that has already passed stays passed and the next
    // provider_session refreshes at once.
    s.access_token = token.access_token;
    s.root_namespace_id = account.root_namespace_id;
  }
};

// The OneDrive record: the same members as DropboxSide, but its client is built on the Graph base,
// it keeps a rotated refresh token, and a sign-in sets the expiry.
struct OneDriveSide {
  using Error = provider::OneDriveError;
  using Client = onedrive::OneDriveClient;
  static constexpr std::string_view kTag = "onedrive";
  static constexpr std::string_view kTokenUrl = platform::kMicrosoftTokenUrl;
  static constexpr std::string_view kAuthorizeUrl = platform::kMicrosoftAuthorizeUrl;
  static constexpr std::int64_t kDefaultLifetime = onedrive::oauth::kDefaultLifetimeSecs;
  // Microsoft may rotate the refresh token with every refresh.
  static constexpr bool kKeepsRotatedRefreshToken = true;

  static runtime::Guarded<TokenSession>& session(AppState& state) { return state.onedrive_session; }
  static TokenRenewals::UnderWay& renewals(AppState& state) {
    return state.token_renewals.onedrive;
  }
  static std::optional<std::string> load(const platform::CredentialStore& store) {
    return onedrive::oauth::load_refresh_token(store);
  }
  static Result<void, Error> save(const platform::CredentialStore& store, std::string_view t) {
    return onedrive::oauth::save_refresh_token(store, t);
  }
  static Result<void, Error> remove(const platform::CredentialStore& store) {
    return onedrive::oauth::delete_refresh_token(store);
  }
  static std::string authorize_url(const platform::AppHandle& app, std::string_view challenge,
                                   std::string_view state) {
    return onedrive::oauth::authorize_url(app.endpoints.get(kAuthorizeUrl), challenge, state);
  }
  static std::string exchange_body(std::string_view code, std::string_view verifier) {
    return onedrive::oauth::code_exchange_body(code, verifier);
  }
  static std::string refresh_body(std::string_view t) { return onedrive::oauth::refresh_body(t); }
  static Result<TokenResponse, Error> read(const http::Response& r) {
    return onedrive::oauth::read_token_response(r);
  }
  static Task<Result<std::string, Error>> wait(
      provider::oauth::LoopbackListener listener, std::string state,
      std::shared_ptr<provider::oauth::RedirectOutcome> outcome) {
    return onedrive::oauth::wait_for_redirect(std::move(listener), std::move(state),
                                              std::move(outcome));
  }
  static Client client(const platform::AppHandle& app, std::string access_token) {
    // OneDrive takes one base URL, where Dropbox builds a set of bases from the endpoints.
    auto c = Client::create(std::move(access_token), app.endpoints.get(platform::kGraphBase));
    c.sleeper = app.sleeper;
    return c;
  }
  static Task<Result<provider::AccountInfo, Error>> account(const Client& c) {
    return onedrive::onedrive_account(c);
  }
  static void write_signed_in(TokenSession& s, const TokenResponse& token,
                              const provider::AccountInfo&,
                              std::chrono::steady_clock::time_point now) {
    s.access_token = token.access_token;
    // The lifetime comes from session_lifetime_secs, given the token's expires_in and
    // kDefaultLifetime, and is counted from the caller's `now`, so the expiry is measured from
    // when the answer arrived.
    s.expires_at = provider::oauth::expiry_after(
        now, provider::oauth::session_lifetime_secs(token.expires_in, kDefaultLifetime));
  }
};

// Posts a form to the provider's token endpoint and judges the answer by its status first:
// a failing status is the Auth error even when its body cannot be read (then with the
// empty text); a failure before any status is the Network error.
template <class Side>
Task<Result<TokenResponse, typename Side::Error>> request_token(const platform::AppHandle& app,
                                                                std::string form) {
  // A fresh client with default options for each token request: it shares no connection pool with
  // the session's clients and uses the built-in trusted roots.
  auto http = http::HttpClient::create();
  http::Request request;
  request.method = "POST";
  request.url = app.endpoints.get(Side::kTokenUrl);
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = std::move(form);
  // A cancel comes back as an HttpError value of kind Cancelled, not as an exception, so it too
  // reaches the branches below.
  auto sent = co_await http->send(std::move(request));
  // Any response at all counts here, so Side::read alone decides from the status and body whether
  // the token was granted.
  if (sent) co_return Side::read(*sent);
  if (const auto status = provider::failing_status_of(sent.error())) {
    // The response given to the reader carries only the status, with no headers and no body, so
    // the reader's judgement rests on the status.
    http::Response unread;
    unread.status = *status;
    co_return Side::read(unread);
  }
  // Connect failures, time-outs, cancels and failures before any status are mapped by
  // client_error_from_http into the side's own error type.
  co_return provider::client_error_from_http<typename Side::Error>(sent.error());
}

}  // namespace quarlane::lib::oauth_providers
