// A signed-in Dropbox for command tests: the API base points at a loopback fake, the
// session holds an unexpired token and a known root namespace (so no account request is
// made), and list_folder answers come from `listing`.
#pragma once

#include <chrono>
#include <string>

#include "base/json.h"
#include "checksum/checksum.h"
#include "lib/app_state.h"
#include "lib/core_calls.h"
#include "support/fake_server.h"
#include "support/recording.h"
#include "support/sandbox.h"

namespace quarlane::testing {

inline constexpr char kListFolderPath[] = "/2/files/list_folder";

inline std::string dropbox_hash(std::string_view bytes) {
  auto hasher = checksum::ContentHasher::create(checksum::ChecksumKind::DropboxContent);
  hasher.update(bytes);
  return std::move(hasher).finish();
}

// One Dropbox listing entry; a null hash leaves content_hash out.
inline Json dropbox_file(const std::string& path, std::uint64_t size, Json hash) {
  Json entry = {{".tag", "file"}, {"name", path.substr(path.rfind('/') + 1)},
                {"path_display", path}, {"id", "id:" + path}, {"size", size},
                {"server_modified", "2024-01-01T00:00:00Z"}};
  if (!hash.is_null()) entry["content_hash"] = hash;
  return entry;
}

inline Json dropbox_folder(const std::string& path) {
  return {{".tag", "folder"}, {"name", path.substr(path.rfind('/') + 1)}, {"path_display", path},
          {"id", "id:" + path}};
}

inline Task<void> sign_in_dropbox(lib::AppState& state, std::chrono::steady_clock::time_point until) {
  auto session = co_await state.dropbox_session.lock();
  session->access_token = "test-token";
  session->root_namespace_id = "1";
  session->expires_at = until;
}

struct ProviderWorld {
  FakeServer server;
  EventRecorder events;
  Sandbox sandbox;
  platform::AppHandle app = make_app();
  CoreCalls core{app};

  platform::AppHandle make_app() {
    platform::AppHandle a = test_app(events, sandbox / "app-data");
    a.endpoints.set(platform::kDropboxApiBase, server.origin() + "/2");
    a.endpoints.set(platform::kDropboxContentBase, server.origin() + "/content/2");
    a.endpoints.set(platform::kDropboxTokenUrl, server.origin() + "/oauth2/token");
    return a;
  }

  void sign_in() {
    run_task(sign_in_dropbox(core.state(), app.monotonic_clock() + std::chrono::hours(1)));
  }

  void listing(Json entries) {
    server.reply("POST", kListFolderPath,
                 {200, Json{{"entries", std::move(entries)}, {"cursor", "c1"}, {"has_more", false}}.dump()});
  }

  std::vector<std::string> payloads(const std::string& event) const {
    std::vector<std::string> out;
    for (const auto& e : events.events()) {
      if (e.name == event) out.push_back(e.payload);
    }
    return out;
  }
};

}  // namespace quarlane::testing
