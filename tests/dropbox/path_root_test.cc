// A Dropbox account whose root namespace changed: requests sent with the old path root are
// answered 422 invalid_root and sent once more with the root that answer carries.
#include <gtest/gtest.h>

#include <mutex>

#include "base/json.h"
#include "dropbox/changes.h"
#include "dropbox/listing.h"
#include "support/fake_server.h"
#include "support/recording.h"
#include "support/test_runtime.h"

namespace quarlane::dropbox {
namespace {

using testing::FakeServer;
using testing::RecordingSleeper;
using testing::run_task;

// The Path-Root value the fake server accepts; it names namespace "2", the root_namespace_id in
// the refusal below, so a client that takes its root from that refusal sends exactly this text on
// its second try.
constexpr char kTeamRoot[] = R"({".tag":"root","root":"2"})";

// Answers as Dropbox's "root" path-root mode does: a request whose Dropbox-API-Path-Root
// names another namespace than the account's root is refused with 422 and the PathRootError
// invalid_root, whose value is the account's latest RootInfo; a RootInfo has subtypes
// (team, user), so it is nested under the tag rather than inlined.
void serve_rooted(FakeServer& server, const std::string& path, std::string body) {
  // The body is captured by value, so each handler owns its answer after serve_rooted has
  // returned.
  server.handle("POST", path, [body](const httplib::Request& req, httplib::Response& res) {
    // The match is on the exact header text: a root sent with other spacing or key order counts as
    // another namespace and is refused.
    if (req.get_header_value("Dropbox-API-Path-Root") == kTeamRoot) {
      res.set_content(body, "application/json");
      return;
    }
    // Any other value, or no header at all, gets the refusal, so each request is answered 422
    // until it carries kTeamRoot.
    res.status = 422;
    res.set_content(
        R"({"error_summary":"invalid_root/..","error":{".tag":"invalid_root","invalid_root":)"
        R"({".tag":"team","home_namespace_id":"3","home_path":"/Ann","root_namespace_id":"2"}}})",
        "application/json");
  });
}

// Collects every root the client hands to keep_root, in order; the mutex guards the vector against
// calls from more than one thread.
struct Kept {
  std::mutex mutex;
  std::vector<std::string> roots;
};

// Records the root and completes at once, so the client's resend never waits on it.
Task<void> keep(std::shared_ptr<Kept> kept, std::string root) {
  std::lock_guard lock(kept->mutex);
  kept->roots.push_back(std::move(root));
  co_return;
}

// Each request goes out first with the old root, is refused, and goes again with kTeamRoot; the
// listing's continuation starts again from the old root, so the listing sends four requests and
// keeps two roots while the cursor call sends two and keeps one.
TEST(DropboxPathRoot, a_changed_root_is_taken_from_the_refusal_kept_and_sent_once_more) {
  struct Case {
    const char* name;
    bool cursor;  // get_latest_cursor, else a listing of two pages
    std::string outcome;
    std::vector<std::string> roots_sent;
  };
  const std::string old_root = R"({".tag":"root","root":"1"})";
  const Case cases[] = {
      {"listing and its continuation", false, "/a /b", {old_root, kTeamRoot, old_root, kTeamRoot}},
      {"latest cursor", true, "AAE", {old_root, kTeamRoot}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    RecordingSleeper sleeper;
    serve_rooted(server, "/2/files/list_folder",
                 R"({"entries":[{".tag":"file","name":"a","path_display":"/a"}],)"
                 R"("cursor":"c1","has_more":true})");
    serve_rooted(server, "/2/files/list_folder/continue",
                 R"({"entries":[{".tag":"file","name":"b","path_display":"/b"}],)"
                 R"("cursor":"c2","has_more":false})");
    serve_rooted(server, "/2/files/list_folder/get_latest_cursor", R"({"cursor":"AAE"})");
    const std::string base = server.origin() + "/2";
    auto client = DropboxClient::create("t", {base, base, base});
    client.sleeper = sleeper.sleeper();
    // Namespace "1" makes old_root the first Path-Root header sent.
    client.root_namespace_id = "1";
    auto kept = std::make_shared<Kept>();
    client.keep_root = [kept](std::string root) { return keep(kept, std::move(root)); };

    std::string outcome;
    if (c.cursor) {
      auto cursor = run_task(client::latest_cursor(client, "", true));
      outcome = cursor ? *cursor : display_text(cursor.error());
    } else {
      auto listing = run_task(client::list_folder(client, "", true));
      if (!listing) {
        outcome = display_text(listing.error());
      } else {
        // Joins each entry's path with single spaces, so the two pages give "/a /b".
        for (const auto& e : *listing) outcome += (outcome.empty() ? "" : " ") + e.path;
      }
    }
    EXPECT_EQ(outcome, c.outcome);
    std::vector<std::string> sent;
    for (const auto& r : server.requests()) sent.push_back(r.header("Dropbox-API-Path-Root"));
    EXPECT_EQ(sent, c.roots_sent);
    // One kept "2" per refusal: 4 / 2 = 2 for the listing, 2 / 2 = 1 for the cursor.
    EXPECT_EQ(kept->roots, std::vector<std::string>(c.roots_sent.size() / 2, "2"));
    // The resend goes out at once, not as a retry through the sleeper.
    EXPECT_TRUE(sleeper.waits().empty());
  }
}

// A 422 that is not invalid_root, or an invalid_root with no RootInfo to take, comes back as the
// error with its body unchanged and is not sent again.
TEST(DropboxPathRoot, other_refusals_of_the_path_root_fail_as_they_are) {
  const std::string no_permission =
      R"({"error_summary":"no_permission/..","error":{".tag":"no_permission"}})";
  const std::string unreadable = R"({"error":{".tag":"invalid_root"}})";
  for (const std::string& body : {no_permission, unreadable}) {
    SCOPED_TRACE(body);
    FakeServer server;
    RecordingSleeper sleeper;
    server.reply("POST", "/2/files/list_folder/get_latest_cursor", {422, body});
    const std::string base = server.origin() + "/2";
    auto client = DropboxClient::create("t", {base, base, base});
    client.sleeper = sleeper.sleeper();
    client.root_namespace_id = "1";
    auto cursor = run_task(client::latest_cursor(client, "", true));
    ASSERT_FALSE(cursor);
    EXPECT_EQ(display_text(cursor.error()),
              "Dropbox API error: HTTP 422 Unprocessable Entity: " + body);
    // A single request: neither refusal leads to a resend.
    EXPECT_EQ(server.request_count(), 1u);
  }
}

}  // namespace
}  // namespace quarlane::dropbox
