#include "remote/client.h"

#include "base/overloaded.h"

namespace quarlane::remote {

using provider::ProviderKind;

ProviderKind kind_of(const ProviderClient& client) {
  return std::visit(Overloaded{
                        [](const dropbox::DropboxClient&) { return ProviderKind::Dropbox; },
                        [](const onedrive::OneDriveClient&) { return ProviderKind::OneDrive; },
                        [](const frameio::FrameioClient&) { return ProviderKind::Frameio; },
                    },
                    client);
}

void replace_access_token(ProviderClient& client, std::string_view refused, std::string fresh) {
  auto replace = [&](std::string& token) {
    if (token == refused) token = std::move(fresh);
  };
  std::visit(Overloaded{
                 [&](dropbox::DropboxClient& c) { replace(c.access_token); },
                 [&](onedrive::OneDriveClient& c) { replace(c.access_token); },
                 // A share link's client holds no token.
                 [](frameio::FrameioClient&) {},
             },
             client);
}

}  // namespace quarlane::remote
