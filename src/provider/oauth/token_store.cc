/*
 * Names and checks credential entries and wraps the platform store's load, save and remove
 * callbacks. Each of the three operations first builds the entry with token_entry, so an empty or
 * oversized name never reaches the store. Any of the callbacks may be missing. Loading then reads
 * as no token, while saving or deleting fails with a TokenStore error.
 */
#include "provider/oauth/token_store.h"

#include "base/utf8.h"

namespace quarlane::provider::oauth {

Result<TokenEntry, OAuthError> token_entry(std::string_view user) {
  // The limits of the system credential record: user names up to 513 characters,
  // generic target names up to 32767.
  constexpr std::size_t kMaxUser = 513, kMaxTarget = 32767;
  TokenEntry entry{std::string(platform::kCredentialService), std::string(user), {}};
  // The target is built before the checks so the length limit applies to the joined name. A
  // 10-character user and a 20-character service give 31 characters.
  entry.target = entry.user + "." + entry.service;
  if (entry.user.empty() || entry.service.empty()) {
    return OAuthError::token_store("credential names must not be empty");
  }
  if (entry.user.size() > kMaxUser || entry.target.size() > kMaxTarget) {
    return OAuthError::token_store("credential name is longer than the store allows");
  }
  return entry;
}

std::optional<std::string> load_refresh_token(const platform::CredentialStore& store,
                                              std::string_view user) {
  auto entry = token_entry(user);
  if (!entry || !store.load) return std::nullopt;
  auto secret = store.load(entry->user);
  // A stored secret that is not valid UTF-8 is treated as absent, the same as a missing entry.
  if (!secret || !is_valid_utf8(*secret)) return std::nullopt;
  return std::move(*secret);
}

Result<void, OAuthError> save_refresh_token(const platform::CredentialStore& store,
                                            std::string_view user, std::string_view token) {
  auto entry = token_entry(user);
  if (!entry) return entry.error();
  // The size check runs before the store is called, so a refused token leaves the existing entry
  // untouched.
  if (auto size = platform::check_secret_size(token); !size) {
    return OAuthError::token_store(size.error().message);
  }
  if (!store.save) return OAuthError::token_store("no credential store");
  if (auto saved = store.save(entry->user, token); !saved) {
    return OAuthError::token_store(saved.error().message);
  }
  return {};
}

Result<void, OAuthError> delete_refresh_token(const platform::CredentialStore& store,
                                              std::string_view user) {
  auto entry = token_entry(user);
  if (!entry) return entry.error();
  if (!store.remove) return OAuthError::token_store("no credential store");
  auto removed = store.remove(entry->user);
  // A not_found failure counts as success, so deleting an entry twice, or one never saved, returns
  // ok.
  if (!removed && !removed.error().not_found) {
    return OAuthError::token_store(removed.error().message);
  }
  return {};
}

}  // namespace quarlane::provider::oauth
