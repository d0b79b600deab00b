// ProviderClient: one provider session ready for requests, a tagged union over the three
// client records. Copies share the HTTP client (and its pool) and the Frame.io URL cache.
#pragma once

#include <variant>

#include "dropbox/client.h"
#include "frameio/client.h"
#include "onedrive/client.h"
#include "provider/model/kind.h"

namespace quarlane::provider {

using ProviderClient =
    std::variant<dropbox::DropboxClient, onedrive::OneDriveClient, frameio::FrameioClient>;

ProviderKind kind_of(const ProviderClient& client);

}  // namespace quarlane::provider
