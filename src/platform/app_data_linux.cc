// The application-data folder on Linux: $XDG_CONFIG_HOME, else ~/.config, joined with the
// application identifier.
#include <cstdlib>

#include "platform/app_handle.h"

namespace quarlane::platform {

Result<std::filesystem::path, std::string> default_app_data_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / kAppIdentifier;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".config" / kAppIdentifier;
  }
  return fail(std::string("unknown path"));
}

}  // namespace quarlane::platform
