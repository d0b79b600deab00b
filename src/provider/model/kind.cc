/*
 * Reads a ProviderKind from JSON by matching its string against each kind's name; any other value
 * fails with an error listing every accepted name in kProviderKinds order.
 */
#include "provider/model/kind.h"

namespace quarlane::provider {
namespace {

// "one of `dropbox`, `onedrive`, `frameio`"
std::string expected_kinds() {
  std::string text = "one of ";
  for (const auto kind : kProviderKinds) {
    // Each kind appears once, so only the first name goes without a leading separator.
    if (kind != kProviderKinds.front()) text += ", ";
    text += "`" + std::string(to_string(kind)) + "`";
  }
  return text;
}

}  // namespace

bool decode(const Json& value, ProviderKind& out, DecodeError& error) {
  if (!value.is_string()) {
    error = {invalid_type(value, expected_kinds()), {}};
    return false;
  }
  const auto& text = value.get_ref<const std::string&>();
  for (const auto kind : kProviderKinds) {
    // The match is exact and case-sensitive.
    if (text == to_string(kind)) {
      out = kind;
      return true;
    }
  }
  error = {"unknown variant `" + text + "`, expected " + expected_kinds(), {}};
  return false;
}

}  // namespace quarlane::provider
