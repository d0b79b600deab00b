/*
 * Builds the Dropbox side of an OAuth sign-in with PKCE by filling the shared provider helpers
 * with this client's id, scope, redirect URI and refresh-token entry name. The flow runs in order:
 * authorize_url sends the user to approve, wait_for_redirect returns the code, code_exchange_body
 * trades it for tokens, read_token_response parses the answer, and refresh_body renews later.
 * Failures from the shared helpers become DropboxError, with credential-store failures reported as
 * token_store errors.
 */
#include "dropbox/oauth.h"

namespace quarlane::dropbox::oauth {

namespace shared = provider::oauth;

std::string authorize_url(std::string_view endpoint, std::string_view code_challenge,
                          std::string_view state) {
  // S256 means the challenge is derived from the verifier later passed to code_exchange_body, so
  // both must come from one pair. "offline" asks for a refresh token, and state comes back for
  // wait_for_redirect to compare.
  return shared::authorize_url(endpoint, {{"client_id", kClientId},
                                          {"response_type", "code"},
                                          {"code_challenge", code_challenge},
                                          {"code_challenge_method", "S256"},
                                          {"redirect_uri", shared::kRedirectUri},
                                          {"token_access_type", "offline"},
                                          {"scope", kScope},
                                          {"force_reapprove", "true"},
                                          {"state", state}});
}

std::string code_exchange_body(std::string_view code, std::string_view code_verifier) {
  // The redirect_uri must match the one sent in authorize_url, or the exchange is refused.
  return shared::form_body({{"code", code},
                            {"grant_type", "authorization_code"},
                            {"client_id", kClientId},
                            {"redirect_uri", shared::kRedirectUri},
                            {"code_verifier", code_verifier}});
}

std::string refresh_body(std::string_view refresh_token) {
  // Only the client id identifies the app here; no client secret is sent.
  return shared::form_body({{"grant_type", "refresh_token"},
                            {"refresh_token", refresh_token},
                            {"client_id", kClientId}});
}

Result<TokenResponse, DropboxError> read_token_response(const http::Response& response) {
  return shared::read_token_response<DropboxError>(response, shared::TokenForm::Dropbox, "dropbox");
}

Result<TokenEntry, DropboxError> token_entry() {
  auto entry = shared::token_entry(kRefreshTokenEntry);
  if (!entry) return DropboxError::token_store(entry.error());
  return std::move(*entry);
}

std::optional<std::string> load_refresh_token(const platform::CredentialStore& store) {
  return shared::load_refresh_token(store, kRefreshTokenEntry);
}

Result<void, DropboxError> save_refresh_token(const platform::CredentialStore& store,
                                              std::string_view token) {
  auto saved = shared::save_refresh_token(store, kRefreshTokenEntry, token);
  if (!saved) return DropboxError::token_store(saved.error());
  return {};
}

Result<void, DropboxError> delete_refresh_token(const platform::CredentialStore& store) {
  auto removed = shared::delete_refresh_token(store, kRefreshTokenEntry);
  if (!removed) return DropboxError::token_store(removed.error());
  return {};
}

Task<Result<std::string, DropboxError>> wait_for_redirect(
    shared::LoopbackListener listener, std::string expected_state,
    std::shared_ptr<shared::RedirectOutcome> outcome) {
  auto code = co_await shared::wait_for_redirect(std::move(listener), std::move(expected_state),
                                                 std::move(outcome));
  // Redirect failures, such as a state mismatch, are turned into the Dropbox error type by
  // to_client_error.
  if (!code) co_return shared::to_client_error<DropboxError>(std::move(code).error());
  co_return std::move(*code);
}

}  // namespace quarlane::dropbox::oauth
