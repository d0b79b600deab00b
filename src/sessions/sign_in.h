// The sign-in: the OAuth 2 authorization-code flow with PKCE in the system browser and a
// loopback redirect, for Dropbox and OneDrive. It owns the sign-in port while it waits for
// the redirect, and saves the refresh token and stores the new access token each under the
// provider's session lock, so that a refresh under way never saves over them.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/app_handle.h"
#include "provider/model/kind.h"
#include "provider/model/records.h"
#include "runtime/asio.h"
#include "state/app_state.h"

namespace quarlane::sessions {

inline constexpr std::string_view kFrameioHasNoSignIn =
    "Frame.io is connected by adding a share link, not by signing in.";

// Sent to the page with {"provider", "url"} when the browser could not be opened: the
// sign-in goes on waiting for the address to be opened by hand.
inline constexpr std::string_view kSignInAddressEvent = "sign-in-address";

// Opens the authorization address through app.open_url, waits without a time limit for
// the browser's redirect on localhost:app.listen_port, exchanges the code, saves the
// refresh token and answers the account. A newer sign-in ends one still waiting, which then
// fails with "authentication error: sign-in replaced by a newer one", and takes the port.
// The error is the display text to reject with.
Task<Result<provider::AccountInfo, std::string>> connect_provider(const platform::AppHandle& app,
                                                                  state::AppState& state,
                                                                  provider::ProviderKind kind);

}  // namespace quarlane::sessions
