// The refresh-token store: one entry per provider ("dropbox-refresh-token", ...) under the
// application identifier, in the credential store of the platform seam. Its failures are
// TokenStore errors holding the store's own text, never the token.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/credentials.h"
#include "provider/model/errors.h"

namespace quarlane::provider::oauth {

// What an entry is named by: the service (the application identifier), the user name
// (the entry name) and the target name "<user>.<service>".
struct TokenEntry {
  std::string service;
  std::string user;
  std::string target;
};
// Refuses empty names and names beyond the system store's length limits.
Result<TokenEntry, OAuthError> token_entry(std::string_view user);
// Any failure (no entry, a refused name, a store error, unreadable text) reads as nothing.
std::optional<std::string> load_refresh_token(const platform::CredentialStore& store,
                                              std::string_view user);
// Creates or replaces the entry; a token beyond the store's size limit is refused and the
// old one kept.
Result<void, OAuthError> save_refresh_token(const platform::CredentialStore& store,
                                            std::string_view user, std::string_view token);
// Removes the entry; a missing entry is no failure.
Result<void, OAuthError> delete_refresh_token(const platform::CredentialStore& store,
                                              std::string_view user);

}  // namespace quarlane::provider::oauth
