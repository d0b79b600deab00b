/*
 * Checks whether a window may run a command, and whether a URL lies in the opener's scope, by
 * plain list lookups.
 */
#include "desktop/config.h"

#include <algorithm>

namespace quarlane::desktop {

bool is_granted(const Capability& capability, std::string_view label, std::string_view command) {
  const auto has = [](std::span<const std::string_view> list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  };
  return has(capability.windows, label) && has(capability.permissions, command);
}

bool in_url_scope(const Capability& capability, std::string_view url) {
  for (const std::string_view pattern : capability.opener_url_scope) {
    if (pattern.ends_with('*')) {
      if (url.starts_with(pattern.substr(0, pattern.size() - 1))) return true;
    } else if (url == pattern) {
      return true;
    }
  }
  return false;
}

}  // namespace quarlane::desktop
