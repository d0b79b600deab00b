// The credential store seam: refresh tokens by entry name ("dropbox-refresh-token", ...)
// under the application identifier. The desktop shell plugs in the system's store; the
// headless host and tests use memory_credentials(). Calls may block: call them from the
// blocking pool, never from the GTK main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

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

}  // namespace quarlane::platform
