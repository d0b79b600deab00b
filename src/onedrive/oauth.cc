#include "onedrive/oauth.h"

namespace quarlane::onedrive::oauth {

namespace shared = provider::oauth;

std::string authorize_url(std::string_view endpoint, std::string_view code_challenge,
                          std::string_view state) {
  return shared::authorize_url(endpoint, {{"client_id", kClientId},
                                          {"response_type", "code"},
                                          {"redirect_uri", shared::kRedirectUri},
                                          {"response_mode", "query"},
                                          {"scope", kScope},
                                          {"code_challenge", code_challenge},
                                          {"code_challenge_method", "S256"},
                                          {"prompt", "select_account"},
                                          {"state", state}});
}

std::string code_exchange_body(std::string_view code, std::string_view code_verifier) {
  return shared::form_body({{"client_id", kClientId},
                            {"grant_type", "authorization_code"},
                            {"code", code},
                            {"redirect_uri", shared::kRedirectUri},
                            {"code_verifier", code_verifier},
                            {"scope", kScope}});
}

std::string refresh_body(std::string_view refresh_token) {
  return shared::form_body({{"client_id", kClientId},
                            {"grant_type", "refresh_token"},
                            {"refresh_token", refresh_token},
                            {"scope", kScope}});
}

Result<TokenResponse, OneDriveError> read_token_response(const http::Response& response) {
  return shared::read_token_response<OneDriveError>(response, shared::TokenForm::Microsoft,
                                                    "onedrive");
}

Result<TokenEntry, OneDriveError> token_entry() {
  auto entry = shared::token_entry(kRefreshTokenEntry);
  if (!entry) return OneDriveError::token_store(entry.error());
  return std::move(*entry);
}

std::optional<std::string> load_refresh_token(const platform::CredentialStore& store) {
  return shared::load_refresh_token(store, kRefreshTokenEntry);
}

Result<void, OneDriveError> save_refresh_token(const platform::CredentialStore& store,
                                               std::string_view token) {
  auto saved = shared::save_refresh_token(store, kRefreshTokenEntry, token);
  if (!saved) return OneDriveError::token_store(saved.error());
  return {};
}

Result<void, OneDriveError> delete_refresh_token(const platform::CredentialStore& store) {
  auto removed = shared::delete_refresh_token(store, kRefreshTokenEntry);
  if (!removed) return OneDriveError::token_store(removed.error());
  return {};
}

Task<Result<std::string, OneDriveError>> wait_for_redirect(
    shared::LoopbackListener listener, std::string expected_state,
    std::shared_ptr<shared::RedirectOutcome> outcome) {
  auto code = co_await shared::wait_for_redirect(std::move(listener), std::move(expected_state),
                                                 std::move(outcome));
  if (!code) co_return shared::to_client_error<OneDriveError>(std::move(code).error());
  co_return std::move(*code);
}

}  // namespace quarlane::onedrive::oauth
