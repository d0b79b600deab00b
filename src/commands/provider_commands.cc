/*
 * Holds the bodies of the remote listing and change commands. Each awaits a provider session for
 * the given kind and rejects with the session's text when there is none. It then runs one remote
 * operation on the client and turns any ProviderError into its display text.
 */
#include "commands/provider_commands.h"

#include <algorithm>

#include "base/junk_names.h"
#include "remote/operations.h"
#include "sessions/session.h"

namespace quarlane::commands {

void drop_junk_entries(std::vector<provider::RemoteEntry>& entries) {
  // Entries are judged by name alone; erase_if keeps the order of those that stay.
  std::erase_if(entries, [](const provider::RemoteEntry& e) { return is_junk_name(e.name); });
}

Task<Result<std::vector<provider::RemoteEntry>, std::string>> list_folder_command(
    const platform::AppHandle& app, state::AppState& state, provider::ProviderKind kind,
    std::string path, bool skip_metadata) {
  auto client = co_await sessions::provider_session(app, state, kind);
  if (!client) co_return fail(std::move(client).error());
  // The last argument is false, in keeping with the one-level listing this command answers.
  auto entries = co_await remote::list_folder(*client, std::move(path), false);
  if (!entries) co_return fail(display_text(entries.error()));
  // Junk is dropped only from a successful listing; an error is passed on unchanged whatever
  // skip_metadata says.
  if (skip_metadata) drop_junk_entries(*entries);
  co_return std::move(*entries);
}

Task<Result<std::string, std::string>> latest_cursor_command(const platform::AppHandle& app,
                                                             state::AppState& state,
                                                             provider::ProviderKind kind,
                                                             std::string remote_path,
                                                             bool recursive) {
  auto client = co_await sessions::provider_session(app, state, kind);
  if (!client) co_return fail(std::move(client).error());
  auto cursor = co_await remote::latest_cursor(*client, std::move(remote_path), recursive);
  if (!cursor) co_return fail(display_text(cursor.error()));
  // The cursor goes back as a bare string; the entry point wraps it as a JSON string.
  co_return success(std::move(*cursor));
}

Task<Result<provider::PollResult, std::string>> poll_changes_command(const platform::AppHandle& app,
                                                                     state::AppState& state,
                                                                     provider::ProviderKind kind,
                                                                     std::string cursor) {
  auto client = co_await sessions::provider_session(app, state, kind);
  if (!client) co_return fail(std::move(client).error());
  auto polled = co_await remote::poll_changes(*client, std::move(cursor));
  if (!polled) co_return fail(display_text(polled.error()));
  // The poll result goes back whole; it is turned into JSON only by the entry point.
  co_return std::move(*polled);
}

}  // namespace quarlane::commands
