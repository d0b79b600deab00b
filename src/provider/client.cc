/*
 * Names the provider a client variant holds by its index, and hands a refused token's replacement
 * to the Dropbox or OneDrive bearer; a Frame.io client is left as it is.
 */
#include "provider/client.h"

namespace quarlane::provider {

ProviderKind kind_of(const ProviderClient& client) {
  switch (client.index()) {
    case 0:
      return ProviderKind::Dropbox;
    case 1:
      return ProviderKind::OneDrive;
    default:
      return ProviderKind::Frameio;
  }
}

void replace_access_token(ProviderClient& client, std::string_view refused, std::string fresh) {
  if (auto* c = std::get_if<dropbox::DropboxClient>(&client)) c->bearer->replace(refused, fresh);
  if (auto* c = std::get_if<onedrive::OneDriveClient>(&client)) c->bearer->replace(refused, fresh);
}

}  // namespace quarlane::provider
