/*
 * Describes each OAuth provider as constant data, with three field tables (authorize query, code
 * exchange, refresh grant) and one SignInProvider record that points at them through spans.
 * form_body walks one table in order. For each field, value_of picks either the field's fixed text
 * or one member of a FormValues. form_body encodes each key and value and joins the pairs with
 * '&'. authorize_url puts the endpoint and '?' in front of that body. The tables live at namespace
 * scope, so the spans in both provider records stay valid. The FormValues members are views, so
 * the caller's strings must outlive each call.
 */
#include "provider/oauth/sign_in_provider.h"

#include "config/sign_in.h"
#include "platform/endpoints.h"
#include "provider/oauth/form_encoding.h"

namespace quarlane::provider::oauth {
namespace {

// The application key registered with Dropbox (a public identifier, not a secret), set in
// config/quarlane.json.
constexpr std::string_view kDropboxClientId = config::kDropboxAppKey;
constexpr std::string_view kDropboxScope =
    "account_info.read files.metadata.read files.content.read";

// Fields are emitted in the order listed here. Fixed entries carry their text in the third member;
// the others leave it empty and take their value from the FormValues passed with each call.
constexpr FormField kDropboxAuthorize[] = {
    {"client_id", FormValue::Fixed, kDropboxClientId},
    {"response_type", FormValue::Fixed, "code"},
    {"code_challenge", FormValue::CodeChallenge},
    {"code_challenge_method", FormValue::Fixed, "S256"},
    {"redirect_uri", FormValue::Fixed, kRedirectUri},
    {"token_access_type", FormValue::Fixed, "offline"},
    {"scope", FormValue::Fixed, kDropboxScope},
    {"force_reapprove", FormValue::Fixed, "true"},
    {"state", FormValue::State},
};
// The verifier sent here must be the one whose challenge went into the authorize query.
// redirect_uri repeats the authorize query's value.
constexpr FormField kDropboxCodeExchange[] = {
    {"code", FormValue::Code},
    {"grant_type", FormValue::Fixed, "authorization_code"},
    {"client_id", FormValue::Fixed, kDropboxClientId},
    {"redirect_uri", FormValue::Fixed, kRedirectUri},
    {"code_verifier", FormValue::CodeVerifier},
};
// Unlike kMicrosoftRefresh, this grant sends no scope field.
constexpr FormField kDropboxRefresh[] = {
    {"grant_type", FormValue::Fixed, "refresh_token"},
    {"refresh_token", FormValue::RefreshToken},
    {"client_id", FormValue::Fixed, kDropboxClientId},
};

// The application (client) id registered with the Microsoft identity platform (public), set
// in config/quarlane.json.
constexpr std::string_view kMicrosoftClientId = config::kMicrosoftClientId;
constexpr std::string_view kMicrosoftScope = "offline_access Files.Read Files.Read.All User.Read";

constexpr FormField kMicrosoftAuthorize[] = {
    {"client_id", FormValue::Fixed, kMicrosoftClientId},
    {"response_type", FormValue::Fixed, "code"},
    {"redirect_uri", FormValue::Fixed, kRedirectUri},
    {"response_mode", FormValue::Fixed, "query"},
    {"scope", FormValue::Fixed, kMicrosoftScope},
    {"code_challenge", FormValue::CodeChallenge},
    {"code_challenge_method", FormValue::Fixed, "S256"},
    {"prompt", FormValue::Fixed, "select_account"},
    {"state", FormValue::State},
};
// Microsoft's exchange and refresh both repeat the authorize scope string as one field value.
constexpr FormField kMicrosoftCodeExchange[] = {
    {"client_id", FormValue::Fixed, kMicrosoftClientId},
    {"grant_type", FormValue::Fixed, "authorization_code"},
    {"code", FormValue::Code},
    {"redirect_uri", FormValue::Fixed, kRedirectUri},
    {"code_verifier", FormValue::CodeVerifier},
    {"scope", FormValue::Fixed, kMicrosoftScope},
};
constexpr FormField kMicrosoftRefresh[] = {
    {"client_id", FormValue::Fixed, kMicrosoftClientId},
    {"grant_type", FormValue::Fixed, "refresh_token"},
    {"refresh_token", FormValue::RefreshToken},
    {"scope", FormValue::Fixed, kMicrosoftScope},
};

// A non-Fixed field ignores its fixed text. An empty member of FormValues still yields a pair,
// written "key=".
std::string_view value_of(const FormField& field, const FormValues& values) {
  switch (field.value) {
    case FormValue::Fixed:
      return field.fixed;
    case FormValue::CodeChallenge:
      return values.code_challenge;
    case FormValue::State:
      return values.state;
    case FormValue::Code:
      return values.code;
    case FormValue::CodeVerifier:
      return values.code_verifier;
    case FormValue::RefreshToken:
      return values.refresh_token;
  }
  // Reached only for a FormValue outside the listed enumerators, such as one cast from an integer.
  // The field then gets an empty value.
  return {};
}

}  // namespace

// constinit makes both records constant-initialised, so code running during dynamic static
// initialisation can already read them.
constinit const SignInProvider kDropboxSignIn{
    .kind = ProviderKind::Dropbox,
    .log_tag = "dropbox",
    .refresh_token_entry = "dropbox-refresh-token",
    .token_form = TokenForm::Dropbox,
    .authorize_endpoint = platform::kDropboxAuthorizeUrl,
    .token_endpoint = platform::kDropboxTokenUrl,
    .default_lifetime_secs = 14340,
    // Dropbox hands out long-lived refresh tokens: a refresh answer's token is not kept.
    .keeps_rotated_refresh_token = false,
    .sign_in_writes = SignInWrites::RootNamespace,
    .authorize_query = kDropboxAuthorize,
    .code_exchange = kDropboxCodeExchange,
    .refresh_grant = kDropboxRefresh,
};

constinit const SignInProvider kOneDriveSignIn{
    .kind = ProviderKind::OneDrive,
    .log_tag = "onedrive",
    .refresh_token_entry = "onedrive-refresh-token",
    .token_form = TokenForm::Microsoft,
    .authorize_endpoint = platform::kMicrosoftAuthorizeUrl,
    .token_endpoint = platform::kMicrosoftTokenUrl,
    .default_lifetime_secs = 3540,
    // Microsoft may rotate the refresh token with every refresh.
    .keeps_rotated_refresh_token = true,
    .sign_in_writes = SignInWrites::Expiry,
    .authorize_query = kMicrosoftAuthorize,
    .code_exchange = kMicrosoftCodeExchange,
    .refresh_grant = kMicrosoftRefresh,
};

// For example, kDropboxRefresh with refresh_token "abc" gives
// "grant_type=refresh_token&refresh_token=abc&client_id=" followed by the encoded key, if
// form_encode leaves those characters unchanged.
std::string form_body(std::span<const FormField> fields, const FormValues& values) {
  std::string out;
  for (const auto& field : fields) {
    // The separator goes only between pairs, so an empty field list yields "" with no stray '&'.
    if (!out.empty()) out.push_back('&');
    out += form_encode(field.key);
    out.push_back('=');
    out += form_encode(value_of(field, values));
  }
  return out;
}

std::string authorize_url(std::string_view endpoint, std::span<const FormField> fields,
                          const FormValues& values) {
  // The whole URL, endpoint included, passes through replace_plus_with_percent20.
  return replace_plus_with_percent20(std::string(endpoint) + "?" + form_body(fields, values));
}

}  // namespace quarlane::provider::oauth
