// The token endpoint's answer, shared by Dropbox and Microsoft: the TokenResponse with its
// strict reader, which alone judges an answer's status and body, and the rule that turns
// its expires_in into a session's lifetime. No token ever appears in an error or a log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/http.h"
#include "provider/model/errors.h"
#include "runtime/sleep.h"

namespace quarlane::provider::oauth {

// The token endpoint's answer without its scope (which the reader logs and drops).
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_in;
  std::optional<std::string> account_id;  // read only in the Dropbox form
};

// Dropbox's answer names its account_id; Microsoft's form skips that key like any other.
enum class TokenForm { Dropbox, Microsoft };

// Judges one token-endpoint answer: a status outside 200..299 is Auth with the body text,
// or SignInEnded with the service's short text when its error object says invalid_grant or
// interaction_required; a body that is not exactly one token object, whose access token is
// not an RFC 6750 bearer token (b64token) or whose refresh token holds anything but visible
// ASCII, is Network "error decoding response body".
// Logs "[<log_tag>] granted scopes: <scope>" when the answer names its scope.
Result<TokenResponse, OAuthError> read_token_response(const http::Response& response,
                                                      TokenForm form, std::string_view log_tag);

// The strict decoding alone; nullopt for any decoding failure.
struct DecodedToken {
  TokenResponse token;
  std::optional<std::string> scope;
};
std::optional<DecodedToken> decode_token_body(std::string_view body, TokenForm form);

// expires_in - 60 from 121 s up, 60 s at or below 120 s, the default when absent.
std::int64_t session_lifetime_secs(std::optional<std::int64_t> expires_in,
                                   std::int64_t default_secs);
// now + secs, saturated at the clock's largest instant.
runtime::BootClock::time_point expiry_after(runtime::BootClock::time_point now, std::int64_t secs);

}  // namespace quarlane::provider::oauth
