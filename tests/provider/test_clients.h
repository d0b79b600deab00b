// Provider clients pointed at a loopback fake: every endpoint base is the fake's origin
// followed by the version path, and retry waits go to a RecordingSleeper.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dropbox/client.h"
#include "onedrive/client.h"
#include "support/fake_server.h"
#include "support/recording.h"

namespace quarlane::testing {

inline dropbox::DropboxClient dropbox_client(const FakeServer& server, RecordingSleeper& sleeper,
                                             std::string token = "dbx-token") {
  const std::string base = server.origin() + "/2";
  auto client = dropbox::DropboxClient::create(std::move(token), {base, base, base});
  client.sleeper = sleeper.sleeper();
  return client;
}

inline onedrive::OneDriveClient onedrive_client(const FakeServer& server, RecordingSleeper& sleeper,
                                                std::string token = "graph-token") {
  auto client = onedrive::OneDriveClient::create(std::move(token), server.origin() + "/v1.0");
  client.sleeper = sleeper.sleeper();
  return client;
}

// Replays `replies` for method + path in order (the last one repeats) exactly as given: the
// fake's own Range handling, which would cut or refuse a canned body, is switched off.
inline void serve_exact(FakeServer& server, const std::string& method, const std::string& path,
                        std::vector<Reply> replies) {
  struct State {
    std::mutex mutex;
    std::vector<Reply> replies;
    std::size_t next = 0;
  };
  auto state = std::make_shared<State>();
  state->replies = std::move(replies);
  server.handle(method, path, [state](const httplib::Request& req, httplib::Response& res) {
    // The request object is the server's own, not a constant: forget the parsed ranges.
    const_cast<httplib::Request&>(req).ranges.clear();
    Reply reply;
    {
      std::lock_guard lock(state->mutex);
      reply = state->replies.at(std::min(state->next, state->replies.size() - 1));
      ++state->next;
    }
    serve_reply(reply, res);
  });
}

}  // namespace quarlane::testing
