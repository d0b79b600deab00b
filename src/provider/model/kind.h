// ProviderKind: the provider a command addresses, read from its `provider` argument.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"

namespace quarlane::provider {

enum class ProviderKind { Dropbox, OneDrive, Frameio };

// The name commands give each kind. A switch without default: a new kind is named here
// before anything compiles, and kProviderKinds follows.
constexpr std::string_view to_string(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::Dropbox:
      return "dropbox";
    case ProviderKind::OneDrive:
      return "onedrive";
    case ProviderKind::Frameio:
      return "frameio";
  }
  return "";
}

namespace detail {
// The kinds are numbered from 0 in their order, and to_string names each of them.
consteval std::size_t provider_kind_count() {
  std::size_t count = 0;
  while (!to_string(static_cast<ProviderKind>(count)).empty()) ++count;
  return count;
}
}  // namespace detail

// Every kind, in their order, counted from to_string rather than listed by hand.
inline constexpr auto kProviderKinds = [] {
  std::array<ProviderKind, detail::provider_kind_count()> kinds{};
  for (std::size_t i = 0; i < kinds.size(); ++i) kinds[i] = static_cast<ProviderKind>(i);
  return kinds;
}();

// Accepts exactly the kinds' names ("dropbox", "onedrive" and "frameio").
bool decode(const Json& value, ProviderKind& out, DecodeError& error);

}  // namespace quarlane::provider
