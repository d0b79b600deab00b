#include "provider/oauth/token_endpoint.h"

#include <algorithm>
#include <utility>

#include "base/json.h"
#include "base/log.h"
#include "base/utf8.h"

namespace quarlane::provider::oauth {
namespace {

struct TokenRecord {
  TokenResponse token;
  std::optional<std::string> scope;
};

bool decode_token_record(const Json& value, TokenRecord& out, DecodeError& error, TokenForm form) {
  if (!value.is_object()) {
    error = {invalid_type(value, "struct TokenResponse"), {}};
    return false;
  }
  RecordReader reader(value, "TokenResponse",
                      {"access_token", "refresh_token", "expires_in", "scope", "account_id"});
  reader.required("access_token", out.token.access_token)
      .optional("refresh_token", out.token.refresh_token)
      .optional("expires_in", out.token.expires_in)
      .optional("scope", out.scope);
  if (form == TokenForm::Dropbox) reader.optional("account_id", out.token.account_id);
  return reader.finish(error);
}

// A refresh token goes back to the token endpoint as it came: only visible ASCII (0x20 to
// 0x7E) is taken, never a control character or a byte above that.
bool is_visible_ascii(std::string_view token) {
  return std::ranges::all_of(token, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// An access token goes into "Authorization: Bearer": it must be RFC 6750's b64token, one or
// more of ALPHA / DIGIT / "-" / "." / "_" / "~" / "+" / "/" followed by "=" padding alone,
// so it can neither end the header nor add a parameter or another credential to it.
bool is_bearer_token(std::string_view token) {
  const auto last = token.find_last_not_of('=');
  if (last == std::string_view::npos) return false;
  return std::ranges::all_of(token.substr(0, last + 1), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
  });
}

// The OAuth error codes that refuse a grant for good: the refresh token (or authorization
// code) expired or was revoked, or the user must sign in again in the browser.
bool ends_sign_in(std::string_view code) {
  return code == "invalid_grant" || code == "interaction_required";
}

// The first line of a text, without control characters: Microsoft's error_description
// goes on with trace and correlation lines after its first.
std::string first_line(std::string_view text) {
  return without_controls(text.substr(0, text.find_first_of("\r\n")));
}

// A failing answer's error object ({"error": code, "error_description": text}) when its code
// ends the sign-in: the description's first line, else the code. Nothing for every other
// answer, which keeps its body text.
std::optional<std::string> sign_in_ended_text(std::string_view body) {
  auto parsed = parse_json_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto code = parsed->find("error");
  if (code == parsed->end() || !code->is_string() ||
      !ends_sign_in(code->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  const auto description = parsed->find("error_description");
  if (description != parsed->end() && description->is_string()) {
    std::string line = first_line(description->get_ref<const std::string&>());
    if (!line.empty()) return line;
  }
  return first_line(code->get_ref<const std::string&>());
}

}  // namespace

std::optional<DecodedToken> decode_token_body(std::string_view body, TokenForm form) {
  // The token goes back to the provider byte for byte: a body that is not plain UTF-8 JSON
  // (a byte-order mark, ill-formed sequences) is refused rather than repaired.
  if (body.starts_with("\xEF\xBB\xBF") || !is_valid_utf8(body)) return std::nullopt;
  auto parsed = parse_json_strict(body);
  if (!parsed) return std::nullopt;
  TokenRecord record;
  DecodeError error;
  if (!decode_token_record(*parsed, record, error, form)) return std::nullopt;
  if (!is_bearer_token(record.token.access_token)) return std::nullopt;
  if (record.token.refresh_token && !is_visible_ascii(*record.token.refresh_token)) {
    return std::nullopt;
  }
  return DecodedToken{std::move(record.token), std::move(record.scope)};
}

Result<TokenResponse, OAuthError> read_token_response(const http::Response& response,
                                                      TokenForm form, std::string_view log_tag) {
  if (!response.is_success()) {
    std::string body = utf8_lossy(response.body);
    if (auto ended = sign_in_ended_text(body)) return OAuthError::sign_in_ended(std::move(*ended));
    return OAuthError::auth(std::move(body));
  }
  auto decoded = decode_token_body(response.body, form);
  if (!decoded) return OAuthError::network("error decoding response body");
  if (decoded->scope) {
    log_line("[" + std::string(log_tag) + "] granted scopes: " + *decoded->scope);
  }
  return std::move(decoded->token);
}

std::int64_t session_lifetime_secs(std::optional<std::int64_t> expires_in,
                                   std::int64_t default_secs) {
  if (!expires_in) return default_secs;
  return *expires_in >= 121 ? *expires_in - 60 : 60;
}

runtime::BootClock::time_point expiry_after(runtime::BootClock::time_point now, std::int64_t secs) {
  using Clock = runtime::BootClock;
  const auto room =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
  if (secs >= room.count()) return Clock::time_point::max();
  return now + std::chrono::seconds(secs);
}

}  // namespace quarlane::provider::oauth
