// Provider sessions: provider_session turns the sign-in state in AppState into a
// ProviderClient for one command, refreshing the access token under the provider's session
// lock so that any number of waiting callers cost one refresh; provider_disconnect is the
// sign-out. Errors are the display texts the commands reject with; no token ever appears
// in them.
#pragma once

#include <string>

#include "base/result.h"
#include "lib/app_state.h"
#include "platform/app_handle.h"
#include "provider/client.h"
#include "provider/model/kind.h"
#include "provider/model/range_limit.h"
#include "runtime/asio.h"

namespace quarlane::lib {

// Reuses the session's access token while it is unexpired, else refreshes it with the
// stored refresh token; "not authenticated" without either. The Dropbox client also gets
// the account's root namespace id. Frame.io: the active share's client.
Task<Result<provider::ProviderClient, std::string>> provider_session(
    const platform::AppHandle& app, AppState& state, provider::ProviderKind kind);

// For a command that outlives its access token (a copy job): the token renewal of Dropbox
// and OneDrive (empty for Frame.io). Ranges refused at once cost one refresh: the first
// refreshes under the session lock, the others find the new token there and take it.
provider::TokenRenewal token_renewal(const platform::AppHandle& app, AppState& state,
                                     provider::ProviderKind kind);

// Dropbox and OneDrive: deletes the stored refresh token and empties the session, both
// under the session lock so that a refresh in flight cannot store a token afterwards; a
// failed delete still empties the session and then rejects with "token storage error: ...".
// Frame.io: deselects the active share.
Task<Result<void, std::string>> provider_disconnect(const platform::AppHandle& app,
                                                    AppState& state, provider::ProviderKind kind);

}  // namespace quarlane::lib
