// Entry points only decode and forward; the bodies live with their modules.
#include "commands/commands.h"

#include <vector>

#include "commands/copy_commands.h"
#include "commands/local_listing.h"
#include "commands/provider_commands.h"
#include "engine/copy_request.h"
#include "probe/probe_media.h"
#include "provider/model/kind.h"
#include "sessions/account.h"
#include "sessions/frameio_shares.h"
#include "sessions/session.h"
#include "sessions/sign_in.h"
#include "watches/sync_dir.h"
#include "watches/watch_dirs.h"
#include "watches/watch_status.h"

namespace quarlane::commands {
namespace {

using provider::ProviderKind;

// Decodes only "provider"; a bad value rejects with args.error() before any session work. The
// account is made into JSON by provider::to_json and then into text.
Task<CommandResult> provider_connect(CommandContext context, CommandArgs& args) {
  ProviderKind provider{};
  if (!args.read("provider", provider)) co_return fail(args.error());
  auto account = co_await sessions::connect_provider(context.app, context.state, provider);
  if (!account) co_return fail(std::move(account).error());
  co_return success(to_json_text(provider::to_json(*account)));
}

// Same shape as provider_connect, but it reads the account through sessions::provider_account and
// rejects with that call's error text.
Task<CommandResult> provider_account(CommandContext context, CommandArgs& args) {
  ProviderKind provider{};
  if (!args.read("provider", provider)) co_return fail(args.error());
  auto account = co_await sessions::provider_account(context.app, context.state, provider);
  if (!account) co_return fail(std::move(account).error());
  co_return success(to_json_text(provider::to_json(*account)));
}

Task<CommandResult> provider_list_folder(CommandContext ctx, CommandArgs& args) {
  std::string path;
  bool skip_metadata = false;
  ProviderKind provider{};
  // The keys are read as path, skipMetadata, provider; || stops at the first key that fails, so
  // args.error() describes that key and the later keys stay unread.
  if (!args.read("path", path) || !args.read("skipMetadata", skip_metadata) ||
      !args.read("provider", provider)) {
    co_return fail(args.error());
  }
  auto entries =
      co_await list_folder_command(ctx.app, ctx.state, provider, std::move(path), skip_metadata);
  if (!entries) co_return fail(std::move(entries).error());
  // Entries go out in the order the provider body returned them; nothing here sorts them.
  co_return success(provider::entries_json_text(*entries));
}

Task<CommandResult> provider_disconnect(CommandContext context, CommandArgs& args) {
  ProviderKind provider{};
  if (!args.read("provider", provider)) co_return fail(args.error());
  auto signed_out = co_await sessions::provider_disconnect(context.app, context.state, provider);
  if (!signed_out) co_return fail(std::move(signed_out).error());
  // A successful sign-out carries no value, so the answer is the JSON text null.
  co_return success(std::string("null"));
}

Task<CommandResult> provider_latest_cursor(CommandContext ctx, CommandArgs& args) {
  std::string remote_path;
  bool recursive = false;
  ProviderKind provider{};
  // The keys are read as remotePath, recursive, provider, with the same stop at the first bad key.
  if (!args.read("remotePath", remote_path) || !args.read("recursive", recursive) ||
      !args.read("provider", provider)) {
    co_return fail(args.error());
  }
  auto cursor = co_await latest_cursor_command(ctx.app, ctx.state, provider, std::move(remote_path),
                                               recursive);
  if (!cursor) co_return fail(std::move(cursor).error());
  // The cursor is wrapped as a JSON string, so the page receives a quoted string, not raw text.
  co_return success(to_json_text(OrderedJson(std::move(*cursor))));
}

Task<CommandResult> provider_poll_changes(CommandContext ctx, CommandArgs& args) {
  std::string cursor;
  ProviderKind provider{};
  if (!args.read("cursor", cursor) || !args.read("provider", provider))
    co_return fail(args.error());
  auto polled = co_await poll_changes_command(ctx.app, ctx.state, provider, std::move(cursor));
  if (!polled) co_return fail(std::move(polled).error());
  // The poll result is turned into JSON here, not in the body that fetched it.
  co_return success(to_json_text(to_json(*polled)));
}

// Takes no keys and has no failure branch: whatever load_frameio_shares yields is answered as
// JSON.
Task<CommandResult> frameio_load(CommandContext ctx, CommandArgs&) {
  const auto loaded = co_await sessions::load_frameio_shares(ctx.app, ctx.state);
  co_return success(to_json_text(to_json(loaded)));
}

Task<CommandResult> frameio_add_share(CommandContext ctx, CommandArgs& args) {
  std::string link;
  if (!args.read("link", link)) co_return fail(args.error());
  // The link is passed on as read; any checking of it is left to sessions::add_frameio_share.
  auto added = co_await sessions::add_frameio_share(ctx.app, ctx.state, std::move(link));
  if (!added) co_return fail(std::move(added).error());
  co_return success(to_json_text(to_json(*added)));
}

Task<CommandResult> frameio_set_active(CommandContext ctx, CommandArgs& args) {
  std::string link;
  if (!args.read("link", link)) co_return fail(args.error());
  auto account = co_await sessions::set_active_frameio_share(ctx.app, ctx.state, std::move(link));
  if (!account) co_return fail(std::move(account).error());
  co_return success(to_json_text(to_json(*account)));
}

Task<CommandResult> frameio_remove_share(CommandContext ctx, CommandArgs& args) {
  std::string link;
  if (!args.read("link", link)) co_return fail(args.error());
  auto remaining = co_await sessions::remove_frameio_share(ctx.app, ctx.state, std::move(link));
  if (!remaining) co_return fail(std::move(remaining).error());
  // The answer is the rejection text on failure, otherwise the JSON of what remove_frameio_share
  // returned.
  co_return success(to_json_text(to_json(*remaining)));
}

Task<CommandResult> start_copy(CommandContext ctx, CommandArgs& args) {
  std::vector<engine::CopyItem> items;
  engine::CopyOptions options;
  ProviderKind provider{};
  // Items, options and provider are read in that order; a bad item list rejects before the options
  // are looked at.
  if (!args.read("items", items) || !args.read("options", options) ||
      !args.read("provider", provider)) {
    co_return fail(args.error());
  }
  // Qualified so it names the body declared in copy_commands.h, not this entry point of the same
  // name. ctx.job_cancel is the cancel the dispatcher registered for this call.
  auto failed = co_await commands::start_copy(ctx.app, ctx.state, std::move(items),
                                              std::move(options), provider, ctx.job_cancel);
  if (!failed) co_return fail(std::move(failed).error());
  // The answer is the failed-file count as bare decimal text; three failures answer 3 and a cancel
  // before the session answers 0.
  co_return success(std::to_string(*failed));
}

Task<CommandResult> sync_dir(CommandContext ctx, CommandArgs& args) {
  std::string remote_path, dest;
  bool subfolders = false, archive = false, skip_metadata = false;
  engine::CopyOptions options;
  ProviderKind provider{};
  if (!args.read("remotePath", remote_path) || !args.read("dest", dest) ||
      !args.read("subfolders", subfolders) || !args.read("archive", archive) ||
      !args.read("skipMetadata", skip_metadata) || !args.read("options", options) ||
      !args.read("provider", provider)) {
    co_return fail(args.error());
  }
  // Aggregate initialization is positional, so the value order here must follow the field order of
  // watches::SyncRequest.
  watches::SyncRequest request{std::move(remote_path), std::move(dest),    subfolders, archive,
                               skip_metadata,          std::move(options), provider};
  // Like start_copy, it is handed the job's cancel, so cancel_transfers stops the sync.
  auto summary = co_await watches::sync_dir(ctx.app, ctx.state, std::move(request), ctx.job_cancel);
  if (!summary) co_return fail(std::move(summary.error()));
  co_return success(to_json_text(to_json(*summary)));
}

Task<CommandResult> watch_status(CommandContext ctx, CommandArgs& args) {
  std::string remote_path, dest, scan_id;
  bool subfolders = false, quick = false, skip_metadata = false;
  ProviderKind provider{};
  if (!args.read("remotePath", remote_path) || !args.read("dest", dest) ||
      !args.read("subfolders", subfolders) || !args.read("scanId", scan_id) ||
      !args.read("quick", quick) || !args.read("skipMetadata", skip_metadata) ||
      !args.read("provider", provider)) {
    co_return fail(args.error());
  }
  // Positional like the sync request; it carries scanId and quick but no cancel.
  watches::WatchScanRequest request{
      std::move(remote_path), std::move(dest), subfolders, std::move(scan_id), quick,
      skip_metadata,          provider};
  auto scanned = co_await watches::watch_status(ctx.app, ctx.state, std::move(request));
  if (!scanned) co_return fail(std::move(scanned.error()));
  // Each scanned entry becomes one array element in scan order; an empty scan answers [].
  OrderedJson entries = OrderedJson::array();
  for (const auto& entry : *scanned) entries.push_back(to_json(entry));
  co_return success(to_json_text(entries));
}

Task<CommandResult> list_local(CommandContext, CommandArgs& args) {
  std::string path;
  if (!args.read("path", path)) co_return fail(args.error());
  // The context is unused, since the listing touches only the file system; the call is qualified
  // to reach the body in local_listing.cc.
  auto listed = co_await commands::list_local(std::move(path));
  if (!listed) co_return fail(std::move(listed.error()));
  co_return success(local_entries_json_text(*listed));
}

Task<CommandResult> load_watch_dirs(CommandContext ctx, CommandArgs&) {
  auto loaded = co_await watches::load_watch_dirs(ctx.app);
  if (!loaded) co_return fail(std::move(loaded.error()));
  // The loaded value is made into text directly by to_json_text, with no to_json step.
  co_return success(to_json_text(*loaded));
}

Task<CommandResult> save_watch_dirs(CommandContext ctx, CommandArgs& args) {
  Json dirs;
  if (!args.read("dirs", dirs)) co_return fail(args.error());
  // The dirs value is handed on as untyped Json, and saving goes through the shared state's
  // watch_dirs_saves.
  auto saved =
      co_await watches::save_watch_dirs(ctx.app, ctx.state.watch_dirs_saves, std::move(dirs));
  if (!saved) co_return fail(std::move(saved.error()));
  co_return success(std::string("null"));
}

Task<CommandResult> probe_media(CommandContext ctx, CommandArgs& args) {
  std::string path;
  if (!args.read("path", path)) co_return fail(args.error());
  // fetch_add returns the counter's old value, so concurrent probe calls each get a distinct
  // worker number.
  const std::uint64_t worker = ctx.state.next_probe_worker.fetch_add(1);
  auto probed = co_await probe::probe_media(std::move(path), worker);
  if (!probed) co_return fail(std::move(probed.error()));
  // probed->text is answered as it stands, with no further JSON encoding.
  co_return success(std::move(probed->text));
}

}  // namespace

// Matches a command name against the table, where shorter names come first. The shortest name,
// sync_dir, has 8 characters and the longest, provider_latest_cursor, has 22, so a name outside
// 8..22 is refused before any compare. A new command outside that range needs the bounds widened.
// cancel_transfers falls within the range but is not in the table, so it gets nullptr.
EntryPoint entry_point(std::string_view name) {
  // By length first, then byte for byte: a name that is no command costs a few compares.
  struct Entry {
    std::string_view name;
    EntryPoint entry;
  };
  // static constexpr builds the table once; pointers to these internal functions are constant
  // expressions.
  static constexpr Entry kEntries[] = {
      {"sync_dir", sync_dir},
      {"start_copy", start_copy},
      {"list_local", list_local},
      {"probe_media", probe_media},
      {"frameio_load", frameio_load},
      {"watch_status", watch_status},
      {"load_watch_dirs", load_watch_dirs},
      {"save_watch_dirs", save_watch_dirs},
      {"provider_connect", provider_connect},
      {"provider_account", provider_account},
      {"frameio_add_share", frameio_add_share},
      {"frameio_set_active", frameio_set_active},
      {"provider_disconnect", provider_disconnect},
      {"provider_list_folder", provider_list_folder},
      {"frameio_remove_share", frameio_remove_share},
      {"provider_poll_changes", provider_poll_changes},
      {"provider_latest_cursor", provider_latest_cursor},
  };
  if (name.size() < 8 || name.size() > 22) return nullptr;
  for (const auto& e : kEntries) {
    // The sizes are compared first, so a name of another length costs no byte compare.
    if (e.name.size() == name.size() && e.name == name) return e.entry;
  }
  return nullptr;
}

}  // namespace quarlane::commands
