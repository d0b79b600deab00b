// The Frame.io side of the session commands: the active share's client, deselecting the
// active share, and the share as the "account". Kept with the share registry.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "platform/app_handle.h"
#include "provider/client.h"
#include "provider/model/records.h"
#include "runtime/asio.h"
#include "state/app_state.h"

namespace quarlane::sessions {

inline constexpr std::string_view kNoFrameioShare =
    "No Frame.io share selected — add a share link first.";

// The client of the active share, or kNoFrameioShare / the FrameioError text.
Task<Result<provider::ProviderClient, std::string>> frameio_provider_session(
    const platform::AppHandle& app, state::AppState& state);

// Clears the active share and saves the share list; the error is the save's text.
Task<Result<void, std::string>> frameio_disconnect(const platform::AppHandle& app,
                                                   state::AppState& state);

// The active share as an AccountInfo, null without a usable session; the error is the
// ProviderError text of a failed share lookup.
Task<Result<std::optional<provider::AccountInfo>, std::string>> frameio_account(
    const platform::AppHandle& app, state::AppState& state);

}  // namespace quarlane::sessions
