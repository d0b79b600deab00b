// OneDrive sign-in and token handling at the Microsoft identity platform: the application
// id, the authorization address, the token endpoint's request bodies and reader, the
// refresh token in the credential store ("onedrive-refresh-token") and the loopback
// redirect listener, all with OneDriveError.
// No function here puts a token into a log line or an error text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/sign_in.h"
#include "http/http.h"
#include "platform/credentials.h"
#include "provider/model/errors.h"
#include "provider/model/oauth.h"
#include "runtime/asio.h"

namespace quarlane::onedrive::oauth {

using provider::OneDriveError;
using TokenResponse = provider::oauth::TokenResponse;
using TokenEntry = provider::oauth::TokenEntry;

// The application (client) id registered with the Microsoft identity platform (public), set
// in config/quarlane.json.
inline constexpr std::string_view kClientId = config::kMicrosoftClientId;
inline constexpr std::string_view kScope = "offline_access Files.Read Files.Read.All User.Read";
inline constexpr std::string_view kRefreshTokenEntry = "onedrive-refresh-token";
inline constexpr std::int64_t kDefaultLifetimeSecs = provider::oauth::kMicrosoftDefaultLifetimeSecs;

// MICROSOFT_AUTHORIZE_URL with the nine query pairs, spaces as %20.
std::string authorize_url(std::string_view endpoint, std::string_view code_challenge,
                          std::string_view state);

// Form bodies of the two token requests, fields in the order the endpoint documents.
std::string code_exchange_body(std::string_view code, std::string_view code_verifier);
std::string refresh_body(std::string_view refresh_token);

Result<TokenResponse, OneDriveError> read_token_response(const http::Response& response);

Result<TokenEntry, OneDriveError> token_entry();
std::optional<std::string> load_refresh_token(const platform::CredentialStore& store);
Result<void, OneDriveError> save_refresh_token(const platform::CredentialStore& store,
                                               std::string_view token);
Result<void, OneDriveError> delete_refresh_token(const platform::CredentialStore& store);

// The shared listener's wait (provider/model/oauth.h) with OneDriveError.
Task<Result<std::string, OneDriveError>> wait_for_redirect(
    provider::oauth::LoopbackListener listener, std::string expected_state,
    std::shared_ptr<provider::oauth::RedirectOutcome> outcome);

}  // namespace quarlane::onedrive::oauth
