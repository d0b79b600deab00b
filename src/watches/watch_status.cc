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
  if (app.emit) app.emit(kWatchScanEvent, to_json_text(message));
}

}  // namespace

OrderedJson to_json(const WatchEntry& entry) {
  OrderedJson out = OrderedJson::object();
  out["path"] = entry.path;
  out["name"] = entry.name;
  out["size"] = entry.size;
  out["state"] = entry.state;
  out["dest_path"] = entry.dest_path;
  return out;
}

bool keep_scan_entry(const provider::RemoteEntry& entry, bool skip_metadata) {
  if (entry.kind != provider::EntryKind::File) return false;
  return !(skip_metadata && is_junk_name(entry.name));
}

Task<Result<std::vector<WatchEntry>, std::string>> watch_status(const platform::AppHandle& app,
                                                                state::AppState& state,
                                                                WatchScanRequest request) {
  // A relative folder would be looked at wherever the process happens to run.
  if (!std::filesystem::path(request.dest).is_absolute()) {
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

  const UnplainNames unplain(*listed);
  std::vector<provider::RemoteEntry> files;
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

  std::vector<std::optional<std::filesystem::path>> locals;
  std::vector<WatchEntry> out;
  locals.reserve(files.size());
  out.reserve(files.size());
  for (const auto& file : files) {
    const std::string relative = relative_path(request.remote_path, file.path);
    std::optional<std::filesystem::path> local;
    if (!unplain.refuses(file)) local = local_path(request.dest, relative);
    std::string shown = local_path_text(request.dest, relative, local);
    locals.push_back(std::move(local));
    out.push_back({file.path, last_segment(file.path), remote_size(file), {}, std::move(shown)});
  }
  // The first file of a local path owns it; a later one is never compared.
  const auto duplicate = co_await engine::later_duplicates(request.dest, locals);
  std::vector<Comparison> compared;
  std::vector<std::size_t> listed_at;  // each compared file's place in the listing
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (duplicate[i]) continue;
    compared.push_back({&files[i], std::move(locals[i])});
    listed_at.push_back(i);
  }
  // Captures locals only: GCC 12 may give a lambda in a coroutine the caller's parameter
  // object instead of the coroutine's copy. The messages keep the listing's order: the
  // duplicates before a compared file are told just before it.
  const std::string scan_id = request.scan_id;
  std::size_t told = 0;
  const auto tell = [&app, &out, &scan_id, &told](std::size_t i, FileState s) {
    out[i].state = state_text(s);
    emit_scan(
        app,
        {{"kind", "file"}, {"path", out[i].path}, {"scanId", scan_id}, {"state", out[i].state}});
    told = i + 1;
  };
  const std::function<void(std::size_t, FileState)> found = [&tell, &told, &listed_at](
                                                                std::size_t k, FileState s) {
    while (told < listed_at[k]) tell(told, FileState::Duplicate);
    tell(listed_at[k], s);
  };
  const ComparedFolder folder{request.dest, request.subfolders};
  co_await compare_files(state.hash_cache, kind, folder, compared, request.quick, {}, found);
  while (told < out.size()) tell(told, FileState::Duplicate);
  emit_scan(app, {{"kind", "done"}, {"scanId", request.scan_id}});
  co_return out;
}

}  // namespace quarlane::watches
