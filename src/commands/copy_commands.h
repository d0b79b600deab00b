// The body of start_copy: one provider session, then one copy job over the selected files,
// cancelled through `cancel`. A cancel that comes while the session is awaited stops the
// wait (the token request goes on) and the command answers 0 without an event. Only a
// missing session makes it reject; every file failure is counted in the answer and
// reported by its own event.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/copy_request.h"
#include "engine/job_cancel.h"
#include "platform/app_handle.h"
#include "provider/model/kind.h"
#include "runtime/asio.h"
#include "state/app_state.h"

namespace quarlane::commands {

// The number of files that failed, or the session's rejection text.
Task<Result<std::uint64_t, std::string>> start_copy(const platform::AppHandle& app,
                                                    state::AppState& state,
                                                    std::vector<engine::CopyItem> items,
                                                    engine::CopyOptions options,
                                                    provider::ProviderKind provider,
                                                    std::shared_ptr<engine::JobCancel> cancel);

}  // namespace quarlane::commands
