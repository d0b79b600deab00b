#include <map>
#include <memory>
#include <mutex>

#include "platform/credentials.h"

namespace quarlane::platform {

CredentialStore memory_credentials() {
  struct Entries {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> values;
  };
  auto entries = std::make_shared<Entries>();
  CredentialStore store;
  store.load = [entries](std::string_view entry) -> Result<std::string, CredentialError> {
    std::lock_guard lock(entries->mutex);
    const auto it = entries->values.find(entry);
    if (it == entries->values.end()) return CredentialError{true, "Element not found."};
    return it->second;
  };
  store.save = [entries](std::string_view entry,
                         std::string_view secret) -> Result<void, CredentialError> {
    std::lock_guard lock(entries->mutex);
    entries->values[std::string(entry)] = std::string(secret);
    return {};
  };
  store.remove = [entries](std::string_view entry) -> Result<void, CredentialError> {
    std::lock_guard lock(entries->mutex);
    if (entries->values.erase(std::string(entry)) == 0) {
      return CredentialError{true, "Element not found."};
    }
    return {};
  };
  return store;
}

}  // namespace quarlane::platform
