// The bodies of the remote-listing and change commands: each takes a session for the
// provider, runs one provider operation on its client and hands back the result or the
// text to reject with (the session's text, or the ProviderError's display text).
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "platform/app_handle.h"
#include "provider/model/kind.h"
#include "provider/model/records.h"
#include "runtime/asio.h"
#include "state/app_state.h"

namespace quarlane::commands {

// Removes, in place, every entry whose name is junk (folders and files alike, the path
// not looked at); the others keep their order.
void drop_junk_entries(std::vector<provider::RemoteEntry>& entries);

// One folder, never recursive, junk dropped when `skip_metadata`; never sorted.
Task<Result<std::vector<provider::RemoteEntry>, std::string>> list_folder_command(
    const platform::AppHandle& app, state::AppState& state, provider::ProviderKind kind,
    std::string path, bool skip_metadata);

Task<Result<std::string, std::string>> latest_cursor_command(const platform::AppHandle& app,
                                                             state::AppState& state,
                                                             provider::ProviderKind kind,
                                                             std::string remote_path,
                                                             bool recursive);

Task<Result<provider::PollResult, std::string>> poll_changes_command(const platform::AppHandle& app,
                                                                     state::AppState& state,
                                                                     provider::ProviderKind kind,
                                                                     std::string cursor);

}  // namespace quarlane::commands
