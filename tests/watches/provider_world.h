// A signed-in Dropbox for command tests: the API base points at a loopback fake, the
// session holds an unexpired token and a known root namespace (so no account request is
// made), and list_folder answers come from `listing`.
#pragma once

#include <cctype>
#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "base/json.h"
#include "checksum/checksum.h"
#include "commands/core_calls.h"
#include "state/app_state.h"
#include "support/fake_server.h"
#include "support/recording.h"
#include "support/sandbox.h"
#include "support/test_runtime.h"

namespace quarlane::testing {

inline constexpr char kListFolderPath[] = "/2/files/list_folder";

inline std::string dropbox_hash(std::string_view bytes) {
  auto hasher = checksum::ContentHasher::create(checksum::ChecksumKind::DropboxContent);
  hasher.update(bytes);
  return std::move(hasher).finish();
}

// The service sends path_lower beside path_display, the whole path lower-cased.
inline std::string dropbox_lower(std::string path) {
  for (auto& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return path;
}

// One Dropbox listing entry; a null hash leaves content_hash out.
inline Json dropbox_file(const std::string& path, std::uint64_t size, Json hash) {
  Json entry = {{".tag", "file"},
                {"name", path.substr(path.rfind('/') + 1)},
                {"path_display", path},
                {"path_lower", dropbox_lower(path)},
                {"id", "id:" + path},
                {"size", size},
                {"server_modified", "2024-01-01T00:00:00Z"}};
  if (!hash.is_null()) entry["content_hash"] = hash;
  return entry;
}

inline Json dropbox_folder(const std::string& path) {
  return {{".tag", "folder"},
          {"name", path.substr(path.rfind('/') + 1)},
          {"path_display", path},
          {"path_lower", dropbox_lower(path)},
          {"id", "id:" + path}};
}

inline Task<void> sign_in_dropbox(state::AppState& state, runtime::BootClock::time_point until) {
  auto session = co_await state.sessions.of(provider::ProviderKind::Dropbox)->lock();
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
    server.reply(
        "POST", kListFolderPath,
        {200, Json{{"entries", std::move(entries)}, {"cursor", "c1"}, {"has_more", false}}.dump()});
  }

  // Lists `entries` from now on, whatever listings were queued before.
  void listing_from_now(Json entries) {
    auto body = std::make_shared<const std::string>(
        Json{{"entries", std::move(entries)}, {"cursor", "c1"}, {"has_more", false}}.dump());
    server.handle("POST", kListFolderPath, [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(*body, "application/json");
    });
  }

  // The files the hash cache holds hashes of, relative to the sandbox.
  std::set<std::string> cached_files() {
    auto keys = run_task([this]() -> Task<std::set<std::string>> {
      auto entries = co_await core.state().hash_cache.lock();
      std::set<std::string> out;
      for (const auto& [key, entry] : *entries) out.insert(key);
      co_return out;
    }());
    std::set<std::string> out;
    const std::string root = (sandbox / "").string();
    for (const auto& key : keys) {
      const std::string path = key.substr(key.find(':') + 1);
      out.insert(path.starts_with(root) ? path.substr(root.size()) : path);
    }
    return out;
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
