// The sign-in: the OAuth 2 authorization-code flow with PKCE in the system browser and a
// loopback redirect, for Dropbox and OneDrive. It touches AppState only at the end, under
// the provider's session lock, to store the new access token.
#pragma once

#include <string>

#include "base/result.h"
#include "lib/app_state.h"
#include "platform/app_handle.h"
#include "provider/model/kind.h"
#include "provider/model/records.h"
#include "runtime/asio.h"

namespace quarlane::lib {

inline constexpr std::string_view kFrameioHasNoSignIn =
    "Frame.io is connected by adding a share link, not by signing in.";

// Opens the authorization address through app.open_url, waits without a time limit for
// the browser's redirect on 127.0.0.1:app.listen_port, exchanges the code, saves the
// refresh token and answers the account. The error is the display text to reject with.
Task<Result<provider::AccountInfo, std::string>> connect_provider(const platform::AppHandle& app,
                                                                  AppState& state,
                                                                  provider::ProviderKind kind);

}  // namespace quarlane::lib
