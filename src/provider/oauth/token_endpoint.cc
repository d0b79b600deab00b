#include "provider/oauth/token_endpoint.h"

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
  return DecodedToken{std::move(record.token), std::move(record.scope)};
}

Result<TokenResponse, OAuthError> read_token_response(const http::Response& response,
                                                      TokenForm form, std::string_view log_tag) {
  if (!response.is_success()) return OAuthError::auth(utf8_lossy(response.body));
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

std::chrono::steady_clock::time_point expiry_after(std::chrono::steady_clock::time_point now,
                                                   std::int64_t secs) {
  using Clock = std::chrono::steady_clock;
  const auto room =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
  if (secs >= room.count()) return Clock::time_point::max();
  return now + std::chrono::seconds(secs);
}

}  // namespace quarlane::provider::oauth
