// Provider sessions: provider_session turns the sign-in state in AppState into a
// ProviderClient for one command, refreshing the access token under the provider's session
// lock so that any number of waiting callers cost one refresh; provider_disconnect is the
// sign-out. Errors are the display texts the commands reject with; no token ever appears
// in them.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "engine/job_cancel.h"
#include "platform/app_handle.h"
#include "provider/model/kind.h"
#include "provider/request/token_renewal.h"
#include "remote/client.h"
#include "runtime/asio.h"
#include "state/app_state.h"

namespace quarlane::sessions {

// Reuses the session's access token while it is unexpired (on a clock that goes on while
// the machine sleeps), else refreshes it with the stored refresh token; "not authenticated"
// without either. The Dropbox and OneDrive clients carry token_renewal: a request the
// service refuses with 401 renews the token once and is sent again, the client's copies
// sending the new token from then on. The Dropbox client also gets the account's root
// namespace id, and keeps one the service answers a request with (a 422 invalid_root) in
// the session. Frame.io: the active share's client.
Task<Result<remote::ProviderClient, std::string>> provider_session(const platform::AppHandle& app,
                                                                   state::AppState& state,
                                                                   provider::ProviderKind kind);

// provider_session for a command that runs a copy job, in the job's scope: the session is
// made by a task of its own, so the job's cancellation only stops the wait, answering
// nothing, while a token request under way goes on and what it gets is kept.
Task<std::optional<Result<remote::ProviderClient, std::string>>> provider_session_for_job(
    const platform::AppHandle& app, state::AppState& state, provider::ProviderKind kind,
    engine::JobCancel& cancel);

// The token renewal of Dropbox and OneDrive (empty for Frame.io), which every client of a
// session carries and a copy job hands its ranges. Requests refused with one token share
// one renewal, a task of its own that refreshes under the session lock and keeps the new
// tokens even when every request waiting on it has been cancelled; its failure (the
// refresh's display text) answers all of them. A renewal that finds another unexpired token
// in the session takes it.
provider::TokenRenewal token_renewal(const platform::AppHandle& app, state::AppState& state,
                                     provider::ProviderKind kind);

// Dropbox and OneDrive: deletes the stored refresh token and empties the session, both
// under the session lock so that a refresh in flight cannot store a token afterwards; a
// failed delete still empties the session and then rejects with "token storage error: ...".
// Frame.io: deselects the active share.
Task<Result<void, std::string>> provider_disconnect(const platform::AppHandle& app,
                                                    state::AppState& state,
                                                    provider::ProviderKind kind);

}  // namespace quarlane::sessions
