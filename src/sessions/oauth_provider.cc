/*
 * Connects each OAuth provider's fixed description to the session and renewal table AppState keeps
 * for it. Builds Dropbox and OneDrive clients from an access token with the application's
 * endpoints, HTTP setup and sleeper, and posts forms to a provider's token endpoint. The
 * OAuthProvider returned holds references into AppState, so it is valid only while that state
 * lives.
 */
#include "sessions/oauth_provider.h"

#include <utility>

#include "http/http.h"
#include "provider/request/send_under_rule.h"

namespace quarlane::sessions {

std::optional<OAuthProvider> oauth_provider(state::AppState& state, provider::ProviderKind kind) {
  auto* session = state.sessions.of(kind);
  auto* renewals = state.token_renewals.under_way.of(kind);
  // Both the session and the renewal table must exist for the kind; a null from either gives
  // nothing.
  if (session == nullptr || renewals == nullptr) return std::nullopt;
  switch (kind) {
    case provider::ProviderKind::Dropbox:
      return OAuthProvider{provider::oauth::kDropboxSignIn, *session, *renewals};
    case provider::ProviderKind::OneDrive:
      return OAuthProvider{provider::oauth::kOneDriveSignIn, *session, *renewals};
    case provider::ProviderKind::Frameio:
      break;
  }
  return std::nullopt;
}

dropbox::DropboxClient dropbox_client(const platform::AppHandle& app, std::string access_token,
                                      provider::TokenRenewal renewal) {
  auto client = dropbox::DropboxClient::create(std::move(access_token),
                                               dropbox::DropboxBases::from(app.endpoints), app.http,
                                               std::move(renewal));
  // create takes no sleeper, so the application's sleeper is assigned afterwards.
  client.sleeper = app.sleeper;
  return client;
}

onedrive::OneDriveClient onedrive_client(const platform::AppHandle& app, std::string access_token,
                                         provider::TokenRenewal renewal) {
  auto client = onedrive::OneDriveClient::create(std::move(access_token),
                                                 app.endpoints.get(platform::kGraphBase), app.http,
                                                 std::move(renewal));
  client.sleeper = app.sleeper;
  return client;
}

Task<Result<provider::oauth::TokenResponse, provider::OAuthError>> request_token(
    const platform::AppHandle& app, const provider::oauth::SignInProvider& described,
    std::string form) {
  auto http = http::HttpClient::create(app.http);
  http::Request request;
  request.method = "POST";
  // The description names the token endpoint, and its URL comes from the application's endpoint
  // table.
  request.url = app.endpoints.get(described.token_endpoint);
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = std::move(form);
  // A token request is sent once: neither a refresh nor a code exchange is asked again. A
  // failing status whose body broke off stands with an empty body.
  auto sent = co_await provider::send_under_rule(
      provider::plain_call<provider::OAuthError>(std::move(http), app.sleeper, std::move(request)),
      provider::kNoRetry);
  if (!sent) co_return std::move(sent).error();
  // Only an answer that was sent reaches the reader, which parses it by the provider's token form
  // and passes the provider's log tag along.
  co_return provider::oauth::read_token_response(*sent, described.token_form, described.log_tag);
}

}  // namespace quarlane::sessions
