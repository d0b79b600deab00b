// The Frame.io side of the session commands: the active share's client and deselecting the
// active share. Kept with the share registry.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "platform/app_handle.h"
#include "provider/model/records.h"
#include "remote/client.h"
#include "runtime/asio.h"
#include "state/app_state.h"

namespace quarlane::sessions {

inline constexpr std::string_view kNoFrameioShare =
    "No Frame.io share selected — add a share link first.";

// The client of the active share, or kNoFrameioShare / the FrameioError text.
Task<Result<remote::ProviderClient, std::string>> frameio_provider_session(
    const platform::AppHandle& app, state::AppState& state);

// Clears the active share and saves the share list; the error is the save's text.
Task<Result<void, std::string>> frameio_disconnect(const platform::AppHandle& app,
                                                   state::AppState& state);

}  // namespace quarlane::sessions
