// The account command's body: who the current session of a provider belongs to, or null
// when there is no usable session. It stores nothing.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "platform/app_handle.h"
#include "provider/model/kind.h"
#include "provider/model/records.h"
#include "runtime/asio.h"
#include "state/app_state.h"

namespace quarlane::sessions {

// nullopt when provider_session fails (its text is dropped); the error is the ProviderError
// text of a failed account request.
Task<Result<std::optional<provider::AccountInfo>, std::string>> provider_account(
    const platform::AppHandle& app, state::AppState& state, provider::ProviderKind kind);

}  // namespace quarlane::sessions
