#include "provider/model/kind.h"

namespace quarlane::provider {

std::string_view to_string(ProviderKind kind) {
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

bool decode(const Json& value, ProviderKind& out, DecodeError& error) {
  constexpr std::string_view kExpected = "one of `dropbox`, `onedrive`, `frameio`";
  if (!value.is_string()) {
    error = {invalid_type(value, kExpected), {}};
    return false;
  }
  const auto& text = value.get_ref<const std::string&>();
  for (const auto kind : {ProviderKind::Dropbox, ProviderKind::OneDrive, ProviderKind::Frameio}) {
    if (text == to_string(kind)) {
      out = kind;
      return true;
    }
  }
  error = {"unknown variant `" + text + "`, expected " + std::string(kExpected), {}};
  return false;
}

}  // namespace quarlane::provider
