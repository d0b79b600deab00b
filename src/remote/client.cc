/*
 * Answers which provider a ProviderClient holds, and hands a renewed access token to the bearer of
 * a client that keeps one; both are std::visit calls with one lambda per alternative.
 */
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
  // The bearer's replace swaps only while it still holds `refused`, so a token that another
  // request renewed first is kept.
  std::visit(Overloaded{
                 [&](dropbox::DropboxClient& c) { c.bearer->replace(refused, std::move(fresh)); },
                 [&](onedrive::OneDriveClient& c) { c.bearer->replace(refused, std::move(fresh)); },
                 // A share link's client holds no token.
                 [](frameio::FrameioClient&) {},
             },
             client);
}

}  // namespace quarlane::remote
