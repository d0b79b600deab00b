#include "provider/client.h"

namespace quarlane::provider {

ProviderKind kind_of(const ProviderClient& client) {
  switch (client.index()) {
    case 0: return ProviderKind::Dropbox;
    case 1: return ProviderKind::OneDrive;
    default: return ProviderKind::Frameio;
  }
}

}  // namespace quarlane::provider
