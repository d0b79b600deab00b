/*
 * Runs one watch scan. It checks that the destination is absolute, opens the provider session,
 * turns the remote root into the form the listed paths use, and lists the folder. It keeps only
 * the files, emits them in one "list" message, and builds a Comparison and a WatchEntry for each
 * file at the same index. compare_files then hands each verdict to `found`, which fills that
 * entry's state and message and emits a "file" message. A final "done" message follows, and the
 * filled entries are returned.
 */
#include "watches/watch_status.h"

#include "base/junk_names.h"
#include "base/utf8.h"
#include "engine/hash_file.h"
#include "engine/job_folders.h"
#include "remote/operations.h"
#include "sessions/session.h"
#include "watches/watch_compare.h"

namespace quarlane::watches {
namespace {

// Messages are free-form values: their keys come out sorted.
void emit_scan(const platform::AppHandle& app, const Json& message) {
  // Without an emit callback the scan still runs and returns its entries; it just sends no
  // messages.
  if (app.emit) app.emit(kWatchScanEvent, to_json_text(message));
}

}  // namespace

// OrderedJson keeps insertion order, so these keys come out in the order written here, unlike the
// sorted keys of the emitted messages.
OrderedJson to_json(const WatchEntry& entry) {
  OrderedJson out = OrderedJson::object();
  out["path"] = entry.path;
  out["name"] = entry.name;
  out["size"] = entry.size;
  out["state"] = entry.state;
  out["dest_path"] = entry.dest_path;
  if (entry.message) out["message"] = *entry.message;
  return out;
}

bool keep_scan_entry(const provider::RemoteEntry& entry, bool skip_metadata) {
  // Folders and every other non-file kind are dropped. The junk-name check applies only when
  // skip_metadata is set.
  if (entry.kind != provider::EntryKind::File) return false;
  return !(skip_metadata && is_junk_name(entry.name));
}

Task<Result<std::vector<WatchEntry>, std::string>> watch_status(const platform::AppHandle& app,
                                                                state::AppState& state,
                                                                WatchScanRequest request) {
  // A relative folder would be looked at wherever the process happens to run.
  if (!std::filesystem::path(request.dest).is_absolute()) {
    // The path goes into the error text through utf8_lossy, so the text is valid UTF-8 even when
    // `dest` is not.
    co_return fail(provider::display_text(provider::ProviderError::io(
        "destination path is not absolute: " + utf8_lossy(request.dest))));
  }
  auto client = co_await sessions::provider_session(app, state, request.provider);
  if (!client) co_return fail(std::move(client.error()));
  // The listed paths start with "/": so must the root they are taken relative to.
  request.remote_path = remote::remote_folder_path(std::move(request.remote_path));
  const auto kind = engine::checksum_kind_for(*client);
  auto listed = co_await remote::list_folder(*client, request.remote_path, request.subfolders);
  if (!listed) co_return fail(provider::display_text(listed.error()));

  // Built from the whole listing, before folders are filtered out, because a file below a folder
  // with an unplain name must be refused too.
  const UnplainNames unplain(*listed);
  std::vector<provider::RemoteEntry> files;
  // Entries are moved out of the listing. Only `files` is used after this point.
  for (auto& entry : *listed) {
    if (keep_scan_entry(entry, request.skip_metadata)) files.push_back(std::move(entry));
  }
  Json listed_files = Json::array();
  for (const auto& file : files) {
    listed_files.push_back(
        {{"name", last_segment(file.path)}, {"path", file.path}, {"size", remote_size(file)}});
  }
  emit_scan(app,
            {{"files", std::move(listed_files)}, {"kind", "list"}, {"scanId", request.scan_id}});

  std::vector<Comparison> compared;
  std::vector<WatchEntry> out;
  compared.reserve(files.size());
  out.reserve(files.size());
  for (const auto& file : files) {
    compared.push_back(comparison_of(file, request.dest, request.remote_path, unplain));
    // The state is left empty here and filled by `found`. dest_path is "" when the name maps to no
    // local path.
    out.push_back({file.path,
                   last_segment(file.path),
                   remote_size(file),
                   {},
                   local_path_text(compared.back())});
  }
  // Captures locals only: GCC 12 may give a lambda in a coroutine the caller's parameter
  // object instead of the coroutine's copy.
  const std::string scan_id = request.scan_id;
  // `i` is the file's index in `files`, `compared` and `out` alike. The calls arrive on the
  // caller's strand, so writing `out[i]` needs no lock.
  const std::function<void(std::size_t, const Verdict&)> found =
      [&app, &out, &scan_id](std::size_t i, const Verdict& verdict) {
        out[i].state = state_text(verdict.state);
        Json message = {
            {"kind", "file"}, {"path", out[i].path}, {"scanId", scan_id}, {"state", out[i].state}};
        if (verdict.refusal) {
          out[i].message = provider::display_text(*verdict.refusal);
          message["message"] = *out[i].message;
        }
        emit_scan(app, message);
      };
  // An empty `chosen` makes `dest` itself the chosen folder. `subfolders` decides whether gone
  // files' hashes are forgotten at any depth or only directly in `dest`.
  const ComparedFolder folder{request.dest, request.subfolders, {}};
  // The stop is left at its default, so this call does not stop the comparisons, and after them
  // the hashes of files that are gone are forgotten.
  co_await compare_files(state.hash_cache, kind, folder, compared, request.quick, {}, found);
  emit_scan(app, {{"kind", "done"}, {"scanId", request.scan_id}});
  co_return out;
}

}  // namespace quarlane::watches
