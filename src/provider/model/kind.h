// ProviderKind: the provider a command addresses, read from its `provider` argument.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace quarlane::provider {

enum class ProviderKind { Dropbox, OneDrive, Frameio };

std::string_view to_string(ProviderKind kind);

// Accepts exactly "dropbox", "onedrive" and "frameio".
bool decode(const Json& value, ProviderKind& out, DecodeError& error);

}  // namespace quarlane::provider
