// OAuth pieces shared by the two sign-in providers (Dropbox and Microsoft): form encoding,
// PKCE and state values, the token-endpoint answer with its strict reader, the session
// lifetime rule, and the loopback listener that waits for the sign-in's redirect. The
// provider modules (dropbox::oauth, onedrive::oauth) wrap these in their own error types.
// Nothing here logs or returns a token inside an error text.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/utf8.h"
#include "http/http.h"
#include "platform/credentials.h"
#include "provider/model/errors.h"
#include "runtime/asio.h"
#include "runtime/shared_outcome.h"

namespace quarlane::provider::oauth {

inline constexpr std::string_view kRedirectUri = "http://localhost:53682";

using FormFields = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// application/x-www-form-urlencoded: ASCII letters, digits and "*-._" stay, a space
// becomes "+", every other byte "%XX" (upper-case hex).
std::string form_encode(std::string_view text);
// "k1=v1&k2=v2", each key and value form-encoded, in the given order.
std::string form_body(FormFields fields);
std::string replace_plus_with_percent20(std::string_view text);
// The endpoint, "?", the form-encoded pairs, every "+" then sent as "%20".
std::string authorize_url(std::string_view endpoint, FormFields pairs);

// URL-safe Base64 without padding.
std::string base64url(std::string_view bytes);

struct Pkce {
  std::string verifier;   // 43 characters: 32 random bytes
  std::string challenge;  // 43 characters: SHA-256 of the verifier text
};
// Both draw from OpenSSL's cryptographic generator.
Pkce generate_pkce();
std::string random_state();  // 22 characters: 16 random bytes
std::string s256_challenge(std::string_view verifier);

// The token endpoint's answer without its scope (which the reader logs and drops).
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_in;
  std::optional<std::string> account_id;  // read only in the Dropbox form
};

enum class TokenForm { Dropbox, Microsoft };

// Judges one token-endpoint answer: a status outside 200..299 is Auth with the body text;
// a body that is not exactly one token object is Network "error decoding response body".
// Logs "[<tag>] granted scopes: <scope>" when the answer names its scope.
template <class E>
Result<TokenResponse, E> read_token_response(const http::Response& response, TokenForm form,
                                             std::string_view log_tag);

// The strict decoding alone; nullopt for any decoding failure.
struct DecodedToken {
  TokenResponse token;
  std::optional<std::string> scope;
};
std::optional<DecodedToken> decode_token_body(std::string_view body, TokenForm form);

inline constexpr std::int64_t kDropboxDefaultLifetimeSecs = 14340;
inline constexpr std::int64_t kMicrosoftDefaultLifetimeSecs = 3540;

// expires_in - 60 from 121 s up, 60 s at or below 120 s, the default when absent.
std::int64_t session_lifetime_secs(std::optional<std::int64_t> expires_in,
                                   std::int64_t default_secs);
// now + secs, saturated at the clock's largest instant.
std::chrono::steady_clock::time_point expiry_after(std::chrono::steady_clock::time_point now,
                                                   std::int64_t secs);

// --- The refresh-token store: one entry per provider under the application identifier ---

// What an entry is named by: the service (the application identifier), the user name
// ("dropbox-refresh-token", ...) and the target name "<user>.<service>".
struct TokenEntry {
  std::string service;
  std::string user;
  std::string target;
};
// Refuses empty names and names beyond the system store's length limits.
Result<TokenEntry, std::string> token_entry(std::string_view user);
// Any failure (no entry, a refused name, a store error, unreadable text) reads as nothing.
std::optional<std::string> load_refresh_token(const platform::CredentialStore& store,
                                              std::string_view user);
// Creates or replaces the entry; a token beyond the store's size limit is refused and the
// old one kept. The error is the store's text, never the token.
Result<void, std::string> save_refresh_token(const platform::CredentialStore& store,
                                             std::string_view user, std::string_view token);
// Removes the entry; a missing entry is no failure.
Result<void, std::string> delete_refresh_token(const platform::CredentialStore& store,
                                               std::string_view user);

// --- The loopback redirect listener ------------------------------------------------------

inline constexpr std::string_view kCompletionPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quarlane</title></head>"
    "<body style=\"font-family:sans-serif;text-align:center;padding:3rem\"><h1>You're all "
    "set</h1><p>Authentication complete. You can close this tab and return to "
    "Quarlane.</p></body></html>";

// The whole HTTP answer to the browser: status line, three headers, the page.
std::string completion_response();
// The short plain answer to any request that is not the sign-in's redirect.
std::string refusal_response();

struct RedirectError {
  enum class Kind { Io, Auth };
  Kind kind = Kind::Auth;
  std::string text;
};

template <class E>
E to_client_error(RedirectError error) {
  return error.kind == RedirectError::Kind::Io ? E::io(std::move(error.text))
                                               : E::auth(std::move(error.text));
}

// How a sign-in still waiting for its redirect ends when a newer one takes the port.
inline constexpr std::string_view kSignInReplaced = "sign-in replaced by a newer one";
RedirectError sign_in_replaced();

// The longest a connection may take to send its request line before it is closed.
inline constexpr std::chrono::seconds kRequestReadTimeout{5};

// The sockets of one sign-in, all on one port: 127.0.0.1 and, where the host has an IPv6
// loopback, [::1], where browsers try "localhost" first.
struct LoopbackListener {
  std::vector<asio::ip::tcp::acceptor> acceptors;
};

// Binds both loopback addresses on `port` (0: a free port, the same on both). Io naming the
// address and the port when either is taken by another socket. `executor` must be a strand
// (a task's own): the wait serves every connection on it.
Result<LoopbackListener, RedirectError> bind_loopback(asio::any_io_executor executor,
                                                      std::uint16_t port);

// The end of one wait: set by the redirect, or by whoever holds it to end the wait early.
using RedirectOutcome = runtime::SharedOutcome<Result<std::string, RedirectError>>;

// Serves the listener's connections side by side until a request carries `expected_state`:
// that one gets the completion page and ends the wait with its code, or with the Auth error
// of a denied or incomplete redirect. Any other request gets refusal_response() and the wait
// goes on; a connection that has not sent its request line within kRequestReadTimeout is
// closed. Setting `outcome` from anywhere ends the wait with that value. Every socket is
// closed, and the port free, when this returns.
Task<Result<std::string, RedirectError>> wait_for_redirect(
    LoopbackListener listener, std::string expected_state,
    std::shared_ptr<RedirectOutcome> outcome);

// What a request target yields: nothing when it does not carry `expected_state` (it is not
// the sign-in's redirect); else the code, or the Auth error of a denied or incomplete one.
std::optional<Result<std::string, RedirectError>> redirect_from_target(
    std::string_view target, std::string_view expected_state);

Result<std::string, RedirectError> require_code(std::optional<std::string> code);

// --- template definitions --------------------------------------------------------------

void log_granted_scopes(std::string_view log_tag, const std::string& scope);

template <class E>
Result<TokenResponse, E> read_token_response(const http::Response& response, TokenForm form,
                                             std::string_view log_tag) {
  if (!response.is_success()) return E::auth(utf8_lossy(response.body));
  auto decoded = decode_token_body(response.body, form);
  if (!decoded) return E::network("error decoding response body");
  if (decoded->scope) log_granted_scopes(log_tag, *decoded->scope);
  return std::move(decoded->token);
}

}  // namespace quarlane::provider::oauth
