// The credential store seam: refresh tokens by entry name ("dropbox-refresh-token", ...)
// under the application identifier. The desktop shell plugs in the system's store; the
// headless host and tests use memory_credentials(). Calls may block: call them from the
// blocking pool, never from the GTK main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/app_identity.h"

namespace quarlane::platform {

struct CredentialError {
  bool not_found = false;  // the entry does not exist
  std::string message;     // the store's own text otherwise
};

struct CredentialStore {
  std::function<Result<std::string, CredentialError>(std::string_view entry)> load;
  std::function<Result<void, CredentialError>(std::string_view entry, std::string_view secret)>
      save;
  std::function<Result<void, CredentialError>(std::string_view entry)> remove;
};

// A store kept in memory for the life of the returned value (and its copies).
CredentialStore memory_credentials();

// The system's store (the Secret Service through libsecret on Linux): one item per entry,
// under the application identifier. Its calls block on D-Bus.
CredentialStore system_credentials();

// Entries are filed under the application identifier.
inline constexpr std::string_view kCredentialService = config::kIdentifier;

// A secret is kept as UTF-16 in the system record, which holds at most 2560 bytes: a
// token of more than 1280 UTF-16 code units cannot be stored.
inline constexpr std::size_t kMaxSecretBytes = 2560;

// UTF-16 code units of UTF-8 text (four-byte sequences count two).
inline std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

inline Result<void, CredentialError> check_secret_size(std::string_view secret) {
  if (utf16_units(secret) * 2 > kMaxSecretBytes) {
    return CredentialError{false, "the secret is longer than the store's limit of " +
                                      std::to_string(kMaxSecretBytes) + " bytes"};
  }
  return {};
}

}  // namespace quarlane::platform
