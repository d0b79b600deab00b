#include "sessions/oauth_provider.h"

#include <utility>

#include "http/http.h"
#include "provider/request/retry_rule.h"

namespace quarlane::sessions {

std::optional<OAuthProvider> oauth_provider(state::AppState& state, provider::ProviderKind kind) {
  auto* session = state.sessions.of(kind);
  auto* renewals = state.token_renewals.under_way.of(kind);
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

dropbox::DropboxClient dropbox_client(const platform::AppHandle& app, std::string access_token) {
  auto client = dropbox::DropboxClient::create(
      std::move(access_token), dropbox::DropboxBases::from(app.endpoints), app.http);
  client.sleeper = app.sleeper;
  return client;
}

onedrive::OneDriveClient onedrive_client(const platform::AppHandle& app, std::string access_token) {
  auto client = onedrive::OneDriveClient::create(std::move(access_token),
                                                 app.endpoints.get(platform::kGraphBase), app.http);
  client.sleeper = app.sleeper;
  return client;
}

Task<Result<provider::oauth::TokenResponse, provider::OAuthError>> request_token(
    const platform::AppHandle& app, const provider::oauth::SignInProvider& described,
    std::string form) {
  auto http = http::HttpClient::create(app.http);
  http::Request request;
  request.method = "POST";
  request.url = app.endpoints.get(described.token_endpoint);
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = std::move(form);
  // A token request is sent once: neither a refresh nor a code exchange is asked again.
  auto sent =
      co_await provider::send_under_rule(http, app.sleeper, provider::kNoRetry, std::move(request));
  if (sent) {
    co_return provider::oauth::read_token_response(*sent, described.token_form, described.log_tag);
  }
  if (const auto status = provider::failing_status_of(sent.error())) {
    http::Response unread;
    unread.status = *status;
    co_return provider::oauth::read_token_response(unread, described.token_form, described.log_tag);
  }
  co_return provider::client_error_from_http<provider::OAuthError>(sent.error());
}

}  // namespace quarlane::sessions
