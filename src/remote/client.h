// ProviderClient: one provider session ready for requests, a tagged union over the three
// client records. Copies share the HTTP client (and its pool) and the Frame.io URL cache.
// Every dispatch over it is a std::visit naming each alternative, so a provider added to the
// union does not compile until each dispatch handles it.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "dropbox/client.h"
#include "frameio/client.h"
#include "onedrive/client.h"
#include "provider/model/kind.h"

namespace quarlane::remote {

using ProviderClient =
    std::variant<dropbox::DropboxClient, onedrive::OneDriveClient, frameio::FrameioClient>;

provider::ProviderKind kind_of(const ProviderClient& client);

// Gives a Dropbox or OneDrive client `fresh` in place of `refused`; a client that holds any
// other token (one renewed meanwhile) and a Frame.io client stay as they are.
void replace_access_token(ProviderClient& client, std::string_view refused, std::string fresh);

}  // namespace quarlane::remote
