// The Microsoft Graph profile request (/me): who is signed in to OneDrive. No state.
#pragma once

#include "base/result.h"
#include "onedrive/client.h"
#include "provider/model/records.h"
#include "runtime/asio.h"

namespace quarlane::onedrive {

// GET GRAPH_BASE/me through graph_get (with its retries); root_namespace_id is always null.
Task<Result<provider::AccountInfo, OneDriveError>> onedrive_account(const OneDriveClient& client);

}  // namespace quarlane::onedrive
