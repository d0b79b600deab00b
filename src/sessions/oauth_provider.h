// What the sessions and the sign-in share about a provider that signs in with OAuth
// (Dropbox, OneDrive): its description (provider/oauth/sign_in_provider.h) with the session
// and the token renewals AppState keeps for it, its client for an access token, and the
// token request. Internal to src/sessions (session.cc, sign_in.cc).
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "dropbox/client.h"
#include "onedrive/client.h"
#include "platform/app_handle.h"
#include "provider/model/errors.h"
#include "provider/model/kind.h"
#include "provider/oauth/sign_in_provider.h"
#include "provider/oauth/token_endpoint.h"
#include "provider/request/token_renewal.h"
#include "runtime/asio.h"
#include "state/app_state.h"

namespace quarlane::sessions {

struct OAuthProvider {
  const provider::oauth::SignInProvider& description;
  runtime::Guarded<provider::TokenSession>& session;
  state::TokenRenewals::UnderWay& renewals;
};

// Dropbox and OneDrive; nothing for Frame.io, which does not sign in.
std::optional<OAuthProvider> oauth_provider(state::AppState& state, provider::ProviderKind kind);

// The provider clients of an access token, with the application's endpoints and sleeper;
// `renewal` renews the token after a 401 (none: the 401 stands).
dropbox::DropboxClient dropbox_client(const platform::AppHandle& app, std::string access_token,
                                      provider::TokenRenewal renewal = {});
onedrive::OneDriveClient onedrive_client(const platform::AppHandle& app, std::string access_token,
                                         provider::TokenRenewal renewal = {});

// Posts a form to the provider's token endpoint and judges the answer by its status first:
// a failing status is the Auth error even when its body cannot be read (then with the
// empty text); a failure before any status is the Network error.
Task<Result<provider::oauth::TokenResponse, provider::OAuthError>> request_token(
    const platform::AppHandle& app, const provider::oauth::SignInProvider& described,
    std::string form);

}  // namespace quarlane::sessions
