// The Dropbox account request: who is signed in, and the root namespace id of a team
// account. No state; the callers decide what to keep.
#pragma once

#include "base/result.h"
#include "dropbox/client.h"
#include "provider/model/records.h"
#include "runtime/asio.h"

namespace quarlane::dropbox {

// POST DROPBOX_API_BASE/users/get_current_account with the bearer header only (no body,
// no content type, no path root); not retried.
Task<Result<provider::AccountInfo, DropboxError>> dropbox_account(const DropboxClient& client);

// The account answer's text as an AccountInfo, or Api "malformed account response: ...".
Result<provider::AccountInfo, DropboxError> account_from_text(std::string_view text);

}  // namespace quarlane::dropbox
