// The providers that sign in with OAuth 2 (Dropbox and OneDrive at the Microsoft identity
// platform), each described once as data: its log tag, its entry in the credential store,
// the form of its token answer, its endpoints, the lifetime of a token whose answer names
// none, whether a refresh rotates the stored refresh token, what a sign-in writes into the
// session, and the fields of its three forms in the order its endpoints document.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "provider/model/kind.h"
#include "provider/oauth/token_endpoint.h"

namespace quarlane::provider::oauth {

// The redirect address registered with both providers; the listener takes its port.
inline constexpr std::string_view kRedirectUri = "http://localhost:53682";

// The value of one form field: a fixed text, or one of the values of the moment.
enum class FormValue { Fixed, CodeChallenge, State, Code, CodeVerifier, RefreshToken };

struct FormField {
  std::string_view key;
  FormValue value = FormValue::Fixed;
  std::string_view fixed = {};  // the text of a Fixed value
};

// The values of one sign-in (or one refresh) that its forms carry.
struct FormValues {
  std::string_view code_challenge;
  std::string_view state;
  std::string_view code;
  std::string_view code_verifier;
  std::string_view refresh_token;
};

// What a sign-in writes into the session besides the new access token: Dropbox the
// account's root namespace (its expiry is left as it was, so the next session refreshes at
// once), Microsoft the token's expiry.
enum class SignInWrites { RootNamespace, Expiry };

struct SignInProvider {
  ProviderKind kind;
  std::string_view log_tag;              // "[<log_tag>] authorize: ..."
  std::string_view refresh_token_entry;  // the entry name in the credential store
  TokenForm token_form;
  std::string_view authorize_endpoint;  // endpoint names (platform/endpoints.h)
  std::string_view token_endpoint;
  std::int64_t default_lifetime_secs;  // for an answer without expires_in
  bool keeps_rotated_refresh_token;    // a refresh answer's refresh token is saved
  SignInWrites sign_in_writes;
  std::span<const FormField> authorize_query;
  std::span<const FormField> code_exchange;
  std::span<const FormField> refresh_grant;
};

extern const SignInProvider kDropboxSignIn;
extern const SignInProvider kOneDriveSignIn;

// "k1=v1&k2=v2": each field's key and value form-encoded, in the given order.
std::string form_body(std::span<const FormField> fields, const FormValues& values);
// The endpoint, "?", the form-encoded query, every "+" then sent as "%20".
std::string authorize_url(std::string_view endpoint, std::span<const FormField> fields,
                          const FormValues& values);

}  // namespace quarlane::provider::oauth
