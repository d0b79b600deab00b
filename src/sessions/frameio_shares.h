// The saved list of Frame.io shares: the in-memory FrameioState in AppState, the file
// "frameio_shares.json" in the application-data folder, and the bodies of the four share
// commands. Changing commands make their network requests first, then take the Frame.io
// lock and hold it across the save; the file is replaced as a whole on every save.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/app_handle.h"
#include "provider/model/records.h"
#include "runtime/asio.h"
#include "state/app_state.h"

namespace quarlane::sessions {

inline constexpr std::string_view kFrameioSharesFile = "frameio_shares.json";

// The path of the share file, or the path resolver's text ("unknown path").
Result<std::filesystem::path, std::string> frameio_shares_path(const platform::AppHandle& app);

// The state as the file holds it: pretty JSON, two-space indent, no final newline.
std::string frameio_shares_text(const provider::FrameioState& state);

// The state a file's text holds, or nothing when it is not a valid share list (a
// byte-order mark, cut or ill-formed JSON, a missing or ill-typed member).
std::optional<provider::FrameioState> parse_frameio_shares(std::string_view text);

// Writes the whole state over the file, creating its folder; the error is the path
// resolver's or the system's text. Called with the Frame.io lock held.
Task<Result<void, std::string>> save_frameio_shares(const platform::AppHandle& app,
                                                    const provider::FrameioState& state);

// Removes every share whose link is exactly `link`; the others keep their order.
void remove_shares_with_link(std::vector<provider::FrameioShare>& shares, std::string_view link);

// frameio_load: the saved state (empty when the file is missing or unusable) replaces the
// in-memory state and is returned. Never fails.
Task<provider::FrameioState> load_frameio_shares(const platform::AppHandle& app,
                                                 state::AppState& state);

// frameio_add_share: resolves and looks up the share, appends it unless its link is listed,
// makes it active and saves. The error is the FrameioError's or the save's text.
Task<Result<provider::FrameioShare, std::string>> add_frameio_share(const platform::AppHandle& app,
                                                                    state::AppState& state,
                                                                    std::string link);

// frameio_set_active: resolves and looks up the share, makes its link active (listed or
// not) and saves; answers the share as an account.
Task<Result<provider::AccountInfo, std::string>> set_active_frameio_share(
    const platform::AppHandle& app, state::AppState& state, std::string link);

// frameio_remove_share: removes the shares with exactly this link; when it was active, the
// first remaining share becomes active (none when the list is empty). Always saves.
Task<Result<provider::FrameioState, std::string>> remove_frameio_share(
    const platform::AppHandle& app, state::AppState& state, std::string link);

}  // namespace quarlane::sessions
