/*
 * Tests the provider commands (folder listing, change cursors, long polls, account lookup and a
 * sync_dir run) against one loopback FakeServer that stands in for Dropbox, Graph and their token
 * endpoints. World builds an app whose endpoints all point at the fake and whose sleeper records
 * retry waits. sign_in seeds both sessions with tokens that stay valid for an hour, so each
 * command goes straight to the service. Tests either queue canned replies per method and path with
 * reply(), or install handlers with handle() that accept only one token. This lets them check
 * paging, error texts, retries, facet filtering, missing sessions, and that a refused token is
 * renewed once, even when several commands are refused together.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/json.h"
#include "commands/core_calls.h"
#include "commands/provider_commands.h"
#include "support/fake_server.h"
#include "support/gate.h"
#include "support/recording.h"
#include "support/sandbox.h"
#include "support/test_runtime.h"

namespace quarlane::commands {
namespace {

using testing::Answer;
using testing::CoreCalls;
using testing::FakeServer;
using testing::Reply;
using testing::run_task;

// Dropbox and OneDrive signed in against one loopback fake, retry waits recorded.
struct World {
  // server, events and sleeper are declared before app, because make_app reads the server's origin
  // and wires in the recorder and the sleeper while app is being initialized.
  FakeServer server;
  testing::EventRecorder events;
  testing::RecordingSleeper sleeper;
  platform::AppHandle app = make_app();
  CoreCalls core{app};

  // Each service base gets its own path prefix on the fake, so a request's path shows which base
  // it went through. For example, a long poll arrives under /notify/2 rather than /2.
  platform::AppHandle make_app() {
    platform::AppHandle a = testing::test_app(events);
    a.endpoints.set(platform::kDropboxApiBase, server.origin() + "/2");
    a.endpoints.set(platform::kDropboxContentBase, server.origin() + "/2");
    a.endpoints.set(platform::kDropboxNotifyBase, server.origin() + "/notify/2");
    a.endpoints.set(platform::kGraphBase, server.origin() + "/v1.0");
    a.endpoints.set(platform::kDropboxTokenUrl, server.origin() + "/oauth2/token");
    a.endpoints.set(platform::kMicrosoftTokenUrl, server.origin() + "/ms/token");
    // Retry waits are recorded instead of slept, so a test can compare them and runs without
    // delay.
    a.sleeper = sleeper.sleeper();
    return a;
  }

  // Writes the session only while holding its lock. root_namespace_id is given for Dropbox and
  // left empty for OneDrive.
  static Task<void> seed(runtime::Guarded<provider::TokenSession>& session, std::string token,
                         std::optional<std::string> root, runtime::BootClock::time_point until) {
    auto s = co_await session.lock();
    s->access_token = std::move(token);
    s->root_namespace_id = std::move(root);
    s->expires_at = until;
  }

  // Expiry is measured on the app's own monotonic clock, so the seeded tokens count as fresh and
  // no refresh happens unless a service refuses them. run_task drives each coroutine to completion
  // before the next.
  void sign_in() {
    const auto until = app.monotonic_clock() + std::chrono::hours(1);
    run_task(
        seed(*core.state().sessions.of(provider::ProviderKind::Dropbox), "dbx-token", "1", until));
    run_task(seed(*core.state().sessions.of(provider::ProviderKind::OneDrive), "graph-token",
                  std::nullopt, until));
  }

  Answer list(const std::string& provider, const std::string& path, bool skip = false) {
    return core.call("provider_list_folder",
                     {{"path", path}, {"skipMetadata", skip}, {"provider", provider}});
  }
};

// A rejection becomes a one-element list holding its text, so an EXPECT_EQ failure shows why the
// call failed instead of just an empty list.
std::vector<std::string> paths_of(const Answer& answer) {
  std::vector<std::string> out;
  if (!answer.ok) return {"rejected: " + answer.rejection()};
  for (const auto& e : Json::parse(answer.text)) out.push_back(e.at("path").get<std::string>());
  return out;
}

// Builds one list_folder page of file entries whose path_display is "/" plus the name. cursor and
// more become the page's cursor and has_more.
std::string dropbox_page(const std::vector<std::string>& names, const std::string& cursor,
                         bool more) {
  Json entries = Json::array();
  for (const auto& n : names) {
    entries.push_back({{".tag", "file"}, {"name", n}, {"path_display", "/" + n}});
  }
  return Json{{"entries", entries}, {"cursor", cursor}, {"has_more", more}}.dump();
}

// The first page comes from list_folder and the next three from list_folder/continue, served in
// the order they were queued. Six files over four pages means exactly four requests, and the first
// body asks for the root with an empty path.
TEST(ProviderListFolderCommand, a_four_page_dropbox_listing_arrives_whole_and_in_order) {
  World w;
  w.sign_in();
  w.server.reply("POST", "/2/files/list_folder", {200, dropbox_page({"a", "b"}, "c1", true)});
  w.server.reply("POST", "/2/files/list_folder/continue", {200, dropbox_page({"c"}, "c2", true)});
  w.server.reply("POST", "/2/files/list_folder/continue", {200, dropbox_page({"d"}, "c3", true)});
  w.server.reply("POST", "/2/files/list_folder/continue",
                 {200, dropbox_page({"e", "f"}, "c4", false)});
  const Answer answer = w.list("dropbox", "");
  EXPECT_EQ(paths_of(answer), (std::vector<std::string>{"/a", "/b", "/c", "/d", "/e", "/f"}));
  EXPECT_EQ(w.server.request_count(), 4u);
  EXPECT_EQ(w.server.requests().at(0).body,
            R"({"path":"","recursive":false,"include_non_downloadable_files":false})");
}

TEST(ProviderListFolderCommand, a_three_page_onedrive_listing_arrives_whole_and_in_order) {
  World w;
  w.sign_in();
  // An empty next leaves out @odata.nextLink, which ends the paging. Otherwise the link is an
  // absolute URL on the fake's origin.
  auto page = [&](std::vector<std::string> names, std::string next) {
    Json value = Json::array();
    for (const auto& n : names)
      value.push_back({{"name", n}, {"file", Json::object()}, {"size", 1}});
    Json p{{"value", value}};
    if (!next.empty()) p["@odata.nextLink"] = w.server.origin() + next;
    return p.dump();
  };
  // The path Docs is addressed as root:/Docs:/children, and every returned path is prefixed with
  // /Docs/.
  w.server.reply("GET", "/v1.0/me/drive/root:/Docs:/children", {200, page({"a", "b"}, "/v1.0/n2")});
  w.server.reply("GET", "/v1.0/n2", {200, page({"c"}, "/v1.0/n3")});
  w.server.reply("GET", "/v1.0/n3", {200, page({"d"}, "")});
  EXPECT_EQ(paths_of(w.list("onedrive", "Docs")),
            (std::vector<std::string>{"/Docs/a", "/Docs/b", "/Docs/c", "/Docs/d"}));
  EXPECT_EQ(w.server.request_count(), 3u);
}

TEST(ProviderListFolderCommand, rejects_with_the_texts_of_the_listing) {
  struct Case {
    const char* name;
    const char* provider;
    Reply reply;
    // text and requests record the expected rejection text and request count. waits lists the
    // sleeps the retries should record.
    std::string text;  // whole, or its start when ending in "..."
    std::size_t requests = 1;
    std::vector<std::chrono::milliseconds> waits;
  };
  const Case cases[] = {
      {"dropbox 409",
       "dropbox",
       {409, R"({"error_summary":"path/not_found/"})"},
       R"(provider API error: HTTP 409 Conflict: {"error_summary":"path/not_found/"})"},
      {"dropbox 429 asked again after each Retry-After until it stands",
       "dropbox",
       {429, "slow", {{"Retry-After", "2"}}},
       "provider API error: HTTP 429 Too Many Requests: slow",
       6,
       std::vector<std::chrono::milliseconds>(5, std::chrono::seconds(2))},
      {"dropbox answer without cursor",
       "dropbox",
       {200, R"({"entries":[],"has_more":false})"},
       "provider API error: malformed list_folder response: missing field `cursor`..."},
  };
  for (const auto& c : cases) {
    World w;
    w.sign_in();
    w.server.reply("POST", "/2/files/list_folder", c.reply);
    const Answer answer = w.list(c.provider, "x");
    ASSERT_FALSE(answer.ok) << c.name;
    const std::string text = answer.rejection();
    // A trailing "..." means a prefix check: rfind with position 0 equals 0 only when the text
    // starts with the expected part.
    if (c.text.ends_with("...")) {
      EXPECT_EQ(text.rfind(c.text.substr(0, c.text.size() - 3), 0), 0u) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.text) << c.name;
    }
    EXPECT_EQ(w.server.request_count(), c.requests) << c.name;
    EXPECT_EQ(w.sleeper.waits(), c.waits) << c.name;
  }
}

// Graph's driveItem: a file has the file facet; a OneNote notebook has the package facet
// instead, and a folder shared from another drive the remoteItem facet: neither is a file.
TEST(ProviderListFolderCommand, lists_only_onedrive_items_with_the_file_or_folder_facet) {
  // Only a.txt carries the file facet. plain has no facet at all and is dropped as well, along
  // with the package and remoteItem items. The answer writes id and content_hash as null when the
  // item gives none.
  World w;
  w.sign_in();
  w.server.reply(
      "GET", "/v1.0/me/drive/root/children",
      {200, R"({"value":[{"name":"plain","size":3,"lastModifiedDateTime":"t"},)"
            R"({"name":"Notebook","size":5,"package":{"type":"oneNote"}},)"
            R"({"name":"Theirs","size":7,"remoteItem":{"id":"B!1","folder":{"childCount":2}}},)"
            R"({"name":"a.txt","size":3,"file":{},"lastModifiedDateTime":"t"}]})"});
  const Answer answer = w.list("onedrive", "");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, R"([{"path":"/a.txt","id":null,"name":"a.txt","kind":"file",)"
                         R"("size":3,"content_hash":null,"modified":"t"}])");
}

TEST(ProviderListFolderCommand, skip_metadata_drops_junk_names_and_keeps_the_order) {
  // The same page is listed twice. Without skipMetadata all five names come back; with it
  // .DS_Store, __MACOSX and Thumbs.db are removed and the order of the rest is kept.
  for (const bool skip : {false, true}) {
    World w;
    w.sign_in();
    w.server.reply(
        "POST", "/2/files/list_folder",
        {200, dropbox_page({".DS_Store", "a.txt", "__MACOSX", "Thumbs.db", "b.txt"}, "c", false)});
    const auto expected = skip ? std::vector<std::string>{"/a.txt", "/b.txt"}
                               : std::vector<std::string>{"/.DS_Store", "/a.txt", "/__MACOSX",
                                                          "/Thumbs.db", "/b.txt"};
    EXPECT_EQ(paths_of(w.list("dropbox", "", skip)), expected) << skip;
  }
}

// No sign_in here. For each provider, the listing, cursor and poll commands reject with the
// session's text before any request is sent.
TEST(ProviderListFolderCommand, without_a_session_rejects_with_the_session_text_and_sends_nothing) {
  const std::pair<const char*, std::string> cases[] = {
      {"dropbox", "not authenticated"},
      {"onedrive", "not authenticated"},
      {"frameio", "No Frame.io share selected \xE2\x80\x94 add a share link first."},
  };
  for (const auto& [provider, text] : cases) {
    World w;
    EXPECT_EQ(w.list(provider, "").rejection(), text) << provider;
    EXPECT_EQ(w.core
                  .call("provider_latest_cursor",
                        {{"remotePath", ""}, {"recursive", false}, {"provider", provider}})
                  .rejection(),
              text)
        << provider;
    EXPECT_EQ(
        w.core.call("provider_poll_changes", {{"cursor", "c"}, {"provider", provider}}).rejection(),
        text)
        << provider;
    EXPECT_EQ(w.server.request_count(), 0u) << provider;
  }
}

// The cursor request is sent with the bearer token, and the remote path Photos is sent as /Photos.
// The long poll sends only the cursor and a timeout of 30, with neither Authorization nor
// Dropbox-API-Path-Root. Its answer repeats the cursor after the service's fields.
TEST(ProviderChangeCommands, dropbox_cursor_then_a_long_poll_without_authorization) {
  World w;
  w.sign_in();
  w.server.reply("POST", "/2/files/list_folder/get_latest_cursor", {200, R"({"cursor":"cur-1"})"});
  w.server.reply("POST", "/notify/2/files/list_folder/longpoll",
                 {200, R"({"changes":true,"backoff":5})"});
  const Answer cursor =
      w.core.call("provider_latest_cursor",
                  {{"remotePath", "Photos"}, {"recursive", true}, {"provider", "dropbox"}});
  ASSERT_TRUE(cursor.ok) << cursor.text;
  EXPECT_EQ(cursor.text, R"("cur-1")");
  const Answer polled =
      w.core.call("provider_poll_changes", {{"cursor", "cur-1"}, {"provider", "dropbox"}});
  ASSERT_TRUE(polled.ok) << polled.text;
  EXPECT_EQ(polled.text, R"({"changes":true,"backoff":5,"cursor":"cur-1"})");
  const auto seen = w.server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, R"({"path":"/Photos","recursive":true})");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer dbx-token");
  EXPECT_EQ(seen[1].body, R"({"cursor":"cur-1","timeout":30})");
  EXPECT_FALSE(seen[1].has_header("Authorization"));
  EXPECT_FALSE(seen[1].has_header("Dropbox-API-Path-Root"));
}

// The cursor is the delta link, a space, and the watched folder's id F, which is read from
// root:/any. Polling follows the delta link. The changed item's parent F makes changes true,
// backoff is 15, and the new cursor joins the next delta link to F again.
TEST(ProviderChangeCommands, onedrive_cursor_and_poll_follow_delta_links) {
  World w;
  w.sign_in();
  const std::string delta = w.server.origin() + "/v1.0/delta-1";
  w.server.reply("GET", "/v1.0/me/drive/root/delta",
                 {200, Json{{"value", Json::array()}, {"@odata.deltaLink", delta}}.dump()});
  w.server.reply("GET", "/v1.0/me/drive/root:/any", {200, R"({"id":"F"})"});
  const Json changed = {{"id", "1"}, {"parentReference", {{"id", "F"}}}};
  w.server.reply("GET", "/v1.0/delta-1",
                 {200, Json{{"value", {changed}}, {"@odata.deltaLink", delta + "b"}}.dump()});
  const Answer cursor =
      w.core.call("provider_latest_cursor",
                  {{"remotePath", "any"}, {"recursive", false}, {"provider", "onedrive"}});
  EXPECT_EQ(cursor.text, Json(delta + " F").dump());
  const Answer polled =
      w.core.call("provider_poll_changes", {{"cursor", delta + " F"}, {"provider", "onedrive"}});
  EXPECT_EQ(polled.text, R"({"changes":true,"backoff":15,"cursor":")" + delta + R"(b F"})");
}

// The cursor's delta link points at a different origin. The poll rejects with a provider API
// error, and neither the foreign server nor the fake ever sees a request.
TEST(ProviderChangeCommands, a_foreign_host_delta_cursor_reaches_no_server) {
  World w;
  w.sign_in();
  FakeServer foreign;
  const Answer polled = w.core.call(
      "provider_poll_changes", {{"cursor", foreign.origin() + "/v1.0/me/drive/root/delta?token=t"},
                                {"provider", "onedrive"}});
  ASSERT_FALSE(polled.ok);
  EXPECT_EQ(polled.rejection().rfind("provider API error: ", 0), 0u) << polled.rejection();
  EXPECT_EQ(foreign.request_count(), 0u);
  EXPECT_EQ(w.server.request_count(), 0u);
}

// The services refuse an access token before the session's own expiry says so (it was
// revoked, or the machine slept past it): Dropbox answers 401 with the AuthError
// expired_access_token (or invalid_access_token), Graph 401 InvalidAuthenticationToken
// "Access token has expired or is not yet valid.". These fakes refuse every token but the
// one their token endpoint hands out.
constexpr char kFresh[] = "fresh-token";
const std::string kDropboxRefusal =
    R"({"error_summary":"expired_access_token/","error":{".tag":"expired_access_token"}})";
const std::string kGraphRefusal =
    R"({"error":{"code":"InvalidAuthenticationToken","message":"Access token has expired or is )"
    R"(not yet valid.","innerError":{"date":"2026-12-14T08:00:00","request-id":"r"}}})";

// Every refusal passes `refused`, an open gate that counts them.
void serve_signed(FakeServer& server, const std::string& method, const std::string& path,
                  std::string body, std::shared_ptr<testing::Gate> refused) {
  // A path under /v1.0 selects Graph's refusal body and its WWW-Authenticate header; any other
  // path gets the Dropbox refusal.
  const bool graph = path.starts_with("/v1.0");
  server.handle(method, path,
                [body, graph, refused](const httplib::Request& req, httplib::Response& res) {
                  // Only the exact bearer for kFresh gets the body. Any other token is counted at
                  // refused and answered with 401. The handler copies body and shares the gate, so
                  // both outlive this function.
                  if (req.get_header_value("Authorization") == std::string("Bearer ") + kFresh) {
                    res.set_content(body, "application/json");
                    return;
                  }
                  refused->pass();
                  res.status = 401;
                  if (graph)
                    res.set_header("WWW-Authenticate", R"(Bearer realm="", error="invalid_token")");
                  res.set_content(graph ? kGraphRefusal : kDropboxRefusal, "application/json");
                });
}

// A token endpoint that hands out the fresh token, after `gate` when one is given.
void serve_refresh(FakeServer& server, const std::string& path,
                   std::shared_ptr<testing::Gate> gate = nullptr) {
  // With a gate, the reply waits at pass() until the test opens it. The fresh token's expires_in
  // of 14400 seconds keeps it valid for the rest of the test.
  server.handle("POST", path, [gate](const httplib::Request&, httplib::Response& res) {
    if (gate) gate->pass();
    res.set_content(std::string(R"({"access_token":")") + kFresh + R"(","expires_in":14400})",
                    "application/json");
  });
}

// Every case starts from the seeded tokens, which the signed handlers refuse. The command must be
// refused exactly once, refresh exactly once with the saved refresh token, retry, and succeed.
// Calling it again must then send the fresh token at once, so the refusal count does not grow.
TEST(ProviderCommands, a_token_the_service_refuses_is_renewed_once_and_the_command_answers) {
  struct Case {
    const char* name;
    const char* command;
    Json args;
    const char* method;
    const char* path;
    std::string body;
    std::string answer;  // the JSON answer, or its start when ending in "..."
  };
  testing::Sandbox sandbox;
  const std::string dropbox_page =
      R"({"entries":[{".tag":"file","name":"a","path_display":"/x/a","size":1}],)"
      R"("cursor":"c","has_more":false})";
  const std::string account =
      R"({"account_id":"dbid:1","email":"a@b","name":{"display_name":"A"}})";
  const Case cases[] = {
      {"dropbox listing",
       "provider_list_folder",
       {{"path", "x"}, {"skipMetadata", false}, {"provider", "dropbox"}},
       "POST",
       "/2/files/list_folder",
       dropbox_page,
       R"([{"path":"/x/a",...)"},
      {"dropbox cursor",
       "provider_latest_cursor",
       {{"remotePath", "x"}, {"recursive", true}, {"provider", "dropbox"}},
       "POST",
       "/2/files/list_folder/get_latest_cursor",
       R"({"cursor":"cur"})",
       R"("cur")"},
      {"dropbox account",
       "provider_account",
       {{"provider", "dropbox"}},
       "POST",
       "/2/users/get_current_account",
       account,
       R"({"account_id":"dbid:1",...)"},
      {"dropbox sync_dir's listing",
       "sync_dir",
       {{"remotePath", "x"},
        {"dest", (sandbox / "dest").string()},
        {"subfolders", true},
        {"archive", false},
        {"skipMetadata", true},
        {"options",
         {{"connections", 1}, {"chunk_size", 4}, {"verify", false}, {"archive_tpl", "{name}"}}},
        {"provider", "dropbox"}},
       "POST",
       "/2/files/list_folder",
       R"({"entries":[{".tag":"folder","name":"x","path_display":"/x"}],"cursor":"c",)"
       R"("has_more":false})",
       R"({"total":0,"to_copy":0,"copied":0,"skipped":0,"failed":0})"},
      {"onedrive listing",
       "provider_list_folder",
       {{"path", "x"}, {"skipMetadata", false}, {"provider", "onedrive"}},
       "GET",
       "/v1.0/me/drive/root:/x:/children",
       R"({"value":[{"name":"a","size":1,"file":{}}]})",
       R"([{"path":"/x/a",...)"},
      {"onedrive cursor",
       "provider_latest_cursor",
       {{"remotePath", "x"}, {"recursive", true}, {"provider", "onedrive"}},
       "GET",
       "/v1.0/me/drive/root/delta",
       "",
       "..."},
      {"onedrive poll",
       "provider_poll_changes",
       {{"cursor", "<delta>"}, {"provider", "onedrive"}},
       "GET",
       "/v1.0/delta-1",
       R"({"value":[],"@odata.deltaLink":"<delta>"})",
       R"({"changes":false,"backoff":15,...)"},
      {"onedrive account",
       "provider_account",
       {{"provider", "onedrive"}},
       "GET",
       "/v1.0/me",
       R"({"id":"u1"})",
       R"({"account_id":"u1",...)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.sign_in();
    (void)w.app.credentials.save("dropbox-refresh-token", "R");
    (void)w.app.credentials.save("onedrive-refresh-token", "R");
    serve_refresh(w.server, "/oauth2/token");
    serve_refresh(w.server, "/ms/token");
    const std::string delta = w.server.origin() + "/v1.0/delta-1";
    const auto with_delta = [&](std::string text) {
      // Replaces every "<delta>" placeholder (7 characters) with the fake's absolute delta URL.
      // The search starts over from the beginning each time, so all occurrences are replaced.
      for (auto at = text.find("<delta>"); at != std::string::npos; at = text.find("<delta>")) {
        text.replace(at, 7, delta);
      }
      return text;
    };
    // An empty case body means a delta page whose deltaLink is the absolute URL, which a literal
    // cannot contain.
    const std::string body =
        c.body.empty() ? Json{{"value", Json::array()}, {"@odata.deltaLink", delta}}.dump()
                       : with_delta(c.body);
    auto refused = std::make_shared<testing::Gate>();
    refused->open();
    // The folder-id handler gets its own gate, so its refusal of the old token is not counted in
    // refused.
    serve_signed(w.server, c.method, c.path, body, refused);
    // A OneDrive cursor names the watched folder by its id, asked after the delta link.
    serve_signed(w.server, "GET", "/v1.0/me/drive/root:/x", R"({"id":"F1"})",
                 std::make_shared<testing::Gate>());
    // The arguments go through dump and parse so that the placeholder inside the poll case's
    // cursor is substituted as well.
    const Answer answer = w.core.call(c.command, Json::parse(with_delta(c.args.dump())));
    EXPECT_TRUE(answer.ok) << answer.rejection();
    if (!answer.ok) continue;
    // An answer of just "..." means the OneDrive cursor, which is the delta URL followed by the
    // folder id F1.
    const std::string expected = c.answer == "..." ? Json(delta + " F1").dump() : c.answer;
    if (expected.ends_with("...")) {
      EXPECT_EQ(answer.text.rfind(expected.substr(0, expected.size() - 3), 0), 0u) << answer.text;
    } else {
      EXPECT_EQ(answer.text, expected);
    }
    EXPECT_EQ(refused->arrived(), 1);
    std::size_t refreshes = 0;
    for (const auto& r : w.server.requests()) {
      // Refreshes are counted across both token endpoints, since each case uses only one provider.
      refreshes += r.path == "/oauth2/token" || r.path == "/ms/token" ? 1 : 0;
    }
    EXPECT_EQ(refreshes, 1u);
    // The session keeps the new token: the next command sends it at once.
    ASSERT_TRUE(w.core.call(c.command, Json::parse(with_delta(c.args.dump()))).ok);
    EXPECT_EQ(refused->arrived(), 1);
  }
}

// The page's automatic loop after a night's sleep: its cursor request and its poll, and a
// listing beside them, all refused with one token, share one refresh.
TEST(ProviderCommands, commands_refused_with_one_token_share_one_renewal) {
  // The three commands run at once while the refresh is held. They pass only if all of them wait
  // for that one refresh instead of each starting its own.
  World w;
  w.sign_in();
  (void)w.app.credentials.save("dropbox-refresh-token", "R");
  auto gate = std::make_shared<testing::Gate>();
  serve_refresh(w.server, "/oauth2/token", gate);
  auto refused = std::make_shared<testing::Gate>();
  refused->open();
  serve_signed(w.server, "POST", "/2/files/list_folder/get_latest_cursor", R"({"cursor":"c"})",
               refused);
  serve_signed(w.server, "POST", "/2/files/list_folder",
               R"({"entries":[],"cursor":"c","has_more":false})", refused);
  serve_signed(w.server, "POST", "/2/users/get_current_account",
               R"({"account_id":"dbid:1","email":"a@b","name":{"display_name":"A"}})", refused);
  const int calls[] = {
      w.core.start("provider_latest_cursor",
                   {{"remotePath", ""}, {"recursive", true}, {"provider", "dropbox"}}),
      w.core.start("provider_list_folder",
                   {{"path", ""}, {"skipMetadata", false}, {"provider", "dropbox"}}),
      w.core.start("provider_account", Json{{"provider", "dropbox"}}),
  };
  // The refresh is held until all three were refused with the token it replaces.
  ASSERT_TRUE(gate->wait_for_arrivals(1));
  ASSERT_TRUE(refused->wait_for_arrivals(3));
  gate->open();
  for (const int id : calls) {
    const Answer answer = w.core.wait(id);
    EXPECT_TRUE(answer.ok) << answer.rejection();
  }
  // Three refusals and one refresh mean each command retried with the shared fresh token and was
  // not refused again.
  EXPECT_EQ(refused->arrived(), 3);
  std::size_t refreshes = 0;
  for (const auto& r : w.server.requests()) refreshes += r.path == "/oauth2/token" ? 1 : 0;
  EXPECT_EQ(refreshes, 1u);
}

// drop_junk_entries is called directly. It removes entries by name and leaves the survivors in
// their order, and an empty vector stays empty.
TEST(DropJunkEntries, removes_junk_names_in_place_and_keeps_the_order) {
  auto entry = [](std::string name) {
    provider::RemoteEntry e;
    e.path = "/d/" + name;
    e.name = std::move(name);
    return e;
  };
  std::vector<provider::RemoteEntry> entries = {entry(".DS_Store"), entry("a.txt"),
                                                entry("__MACOSX"), entry("b.txt")};
  drop_junk_entries(entries);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a.txt");
  EXPECT_EQ(entries[1].name, "b.txt");
  std::vector<provider::RemoteEntry> none;
  drop_junk_entries(none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace quarlane::commands
