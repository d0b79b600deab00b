/*
 * Keeps the Frame.io share list in two places: the guarded FrameioState in AppState and a JSON
 * file in the application-data folder. Adding and activating first resolve the pasted link and
 * fetch the share from the service with no lock held. Each changing command then takes the
 * Frame.io lock, edits the in-memory state and saves while still holding it. Loading reads the
 * file on the blocking pool and replaces the in-memory state, treating any unreadable or invalid
 * file as empty.
 */
#include "sessions/frameio_shares.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/utf8.h"
#include "frameio/client.h"
#include "frameio/share_link.h"
#include "platform/replace_file.h"
#include "runtime/runtime.h"

namespace quarlane {
namespace provider {

// The share file's records, read by the shared record rule.
static bool decode(const Json& value, FrameioShare& out, DecodeError& error) {
  // Both link and name are required, so a record missing either fails the decode, and with it the
  // whole share file.
  return RecordReader(value, "FrameioShare", {"link", "name"})
      .required("link", out.link)
      .required("name", out.name)
      .finish(error);
}

static bool decode(const Json& value, FrameioState& out, DecodeError& error) {
  // active may be absent, which leaves no share active; shares must be present, even when it is an
  // empty list.
  return RecordReader(value, "FrameioState", {"shares", "active"})
      .required("shares", out.shares)
      .optional("active", out.active)
      .finish(error);
}

}  // namespace provider

namespace sessions {
namespace {

using provider::AccountInfo;
using provider::FrameioShare;
using provider::FrameioState;

std::string system_text(const std::error_code& error) {
  // Appends the numeric code to the system's message, so code 13 gives the message followed by "
  // (os error 13)".
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

// The share behind a pasted link, checked with the service: its canonical link and the
// share as an account. Nothing is changed.
struct CheckedShare {
  std::string link;
  AccountInfo account;
};

Task<Result<CheckedShare, std::string>> check_share(const platform::AppHandle& app,
                                                    std::string link) {
  // The resolved, canonical link is what gets stored and compared, so pasted forms that resolve
  // alike end up as one entry.
  auto resolved = co_await frameio::resolve_share_link(std::move(link), app.sleeper, app.http);
  if (!resolved) co_return fail(display_text(resolved.error()));
  auto client = frameio::FrameioClient::from_link(
      *resolved, app.endpoints.get(platform::kFrameioGraphqlUrl), app.sleeper, app.http);
  if (!client) co_return fail(display_text(client.error()));
  // This request confirms the share with the service, and its answer doubles as the account whose
  // display_name becomes the share's name.
  auto account = co_await frameio::client::fetch_share(*client);
  if (!account) co_return fail(display_text(account.error()));
  co_return CheckedShare{std::move(*resolved), std::move(*account)};
}

}  // namespace

Result<std::filesystem::path, std::string> frameio_shares_path(const platform::AppHandle& app) {
  auto dir = app.app_data_dir();
  // The resolver's text passes on unchanged: save rejects with it, while load falls back to the
  // empty state.
  if (!dir) return fail(std::move(dir).error());
  return *dir / kFrameioSharesFile;
}

std::string frameio_shares_text(const FrameioState& state) {
  return to_pretty_json_text(provider::to_json(state));
}

std::optional<FrameioState> parse_frameio_shares(std::string_view text) {
  // The JSON reader would skip a byte-order mark; the file format has none.
  if (text.starts_with("\xEF\xBB\xBF") || !is_valid_utf8(text)) return std::nullopt;
  auto state = decode_json_text<FrameioState>(text);
  if (!state) return std::nullopt;
  return std::move(*state);
}

Task<Result<void, std::string>> save_frameio_shares(const platform::AppHandle& app,
                                                    const FrameioState& state) {
  auto path = frameio_shares_path(app);
  if (!path) co_return fail(std::move(path).error());
  // Named locals, not temporaries inside the co_await: GCC 12 mishandles those.
  auto write = [path = std::move(*path), text = frameio_shares_text(state),
                &fault = app.replace_fault]() -> Result<void, std::string> {
    // Creating the folder on every save covers a folder that does not exist yet.
    std::error_code error = platform::create_private_folder(path.parent_path());
    if (error) return fail(system_text(error));
    error = platform::replace_file(path, text, fault);
    if (error) return fail(system_text(error));
    return {};
  };
  // run_blocking wraps the lambda's Result: a pool failure becomes its own error text, while the
  // lambda's outcome is handed back as it is.
  auto written = co_await runtime::run_blocking(write);
  if (!written) co_return fail(written.error().text());
  co_return std::move(*written);
}

void remove_shares_with_link(std::vector<FrameioShare>& shares, std::string_view link) {
  std::erase_if(shares, [link](const FrameioShare& share) { return share.link == link; });
}

Task<FrameioState> load_frameio_shares(const platform::AppHandle& app, state::AppState& state) {
  FrameioState loaded;
  if (auto path = frameio_shares_path(app)) {
    auto read = [path = std::move(*path)]() {
      std::ifstream in(path, std::ios::binary);
      if (!in) return FrameioState{};
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      // A stream that went bad mid-read may hold partial text, so that text is dropped rather than
      // parsed.
      if (in.bad()) return FrameioState{};
      return parse_frameio_shares(text).value_or(FrameioState{});
    };
    // A read that failed there gives the empty state, as every problem with the file does.
    auto read_state = co_await runtime::run_blocking(read);
    if (read_state) loaded = std::move(*read_state);
  }
  {
    // The in-memory state is replaced even when the load fell back to empty, so a bad file clears
    // any shares held before.
    auto frameio = co_await state.frameio_state.lock();
    *frameio = loaded;
  }
  co_return loaded;
}

Task<Result<FrameioShare, std::string>> add_frameio_share(const platform::AppHandle& app,
                                                          state::AppState& state,
                                                          std::string link) {
  auto checked = co_await check_share(app, std::move(link));
  if (!checked) co_return fail(std::move(checked).error());
  FrameioShare share{checked->link, checked->account.display_name};

  auto frameio = co_await state.frameio_state.lock();
  // Duplicates are judged by canonical link under the lock, so two adds of one share list it once;
  // adding a listed share only makes it active again.
  const bool listed = std::any_of(frameio->shares.begin(), frameio->shares.end(),
                                  [&](const FrameioShare& s) { return s.link == share.link; });
  if (!listed) frameio->shares.push_back(share);
  frameio->active = share.link;
  // The lock stays held across the save so that no other command edits between change and write; a
  // failed save leaves the change in memory.
  auto saved = co_await save_frameio_shares(app, *frameio);
  if (!saved) co_return fail(std::move(saved).error());
  co_return share;
}

Task<Result<AccountInfo, std::string>> set_active_frameio_share(const platform::AppHandle& app,
                                                                state::AppState& state,
                                                                std::string link) {
  auto checked = co_await check_share(app, std::move(link));
  if (!checked) co_return fail(std::move(checked).error());

  auto frameio = co_await state.frameio_state.lock();
  // The link need not be listed: active may name a share that shares does not contain.
  frameio->active = checked->link;
  auto saved = co_await save_frameio_shares(app, *frameio);
  if (!saved) co_return fail(std::move(saved).error());
  co_return std::move(checked->account);
}

Task<Result<FrameioState, std::string>> remove_frameio_share(const platform::AppHandle& app,
                                                             state::AppState& state,
                                                             std::string link) {
  auto frameio = co_await state.frameio_state.lock();
  // Example: shares [A, B, A] with A active, removing A, leaves [B] with B active; removing an
  // unlisted C changes nothing but still saves.
  remove_shares_with_link(frameio->shares, link);
  if (frameio->active == link) {
    frameio->active = frameio->shares.empty()
                          ? std::nullopt
                          : std::optional<std::string>(frameio->shares.front().link);
  }
  auto saved = co_await save_frameio_shares(app, *frameio);
  if (!saved) co_return fail(std::move(saved).error());
  // Returns a copy of the state as saved, taken while the lock is still held.
  co_return FrameioState(*frameio);
}

}  // namespace sessions
}  // namespace quarlane
