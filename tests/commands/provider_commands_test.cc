#include <gtest/gtest.h>

#include <chrono>

#include "base/json.h"
#include "commands/core_calls.h"
#include "commands/provider_commands.h"
#include "support/fake_server.h"
#include "support/recording.h"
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
  FakeServer server;
  testing::EventRecorder events;
  testing::RecordingSleeper sleeper;
  platform::AppHandle app = make_app();
  CoreCalls core{app};

  platform::AppHandle make_app() {
    platform::AppHandle a = testing::test_app(events);
    a.endpoints.set(platform::kDropboxApiBase, server.origin() + "/2");
    a.endpoints.set(platform::kDropboxContentBase, server.origin() + "/2");
    a.endpoints.set(platform::kDropboxNotifyBase, server.origin() + "/notify/2");
    a.endpoints.set(platform::kGraphBase, server.origin() + "/v1.0");
    a.endpoints.set(platform::kDropboxTokenUrl, server.origin() + "/oauth2/token");
    a.endpoints.set(platform::kMicrosoftTokenUrl, server.origin() + "/ms/token");
    a.sleeper = sleeper.sleeper();
    return a;
  }

  static Task<void> seed(runtime::Guarded<provider::TokenSession>& session, std::string token,
                         std::optional<std::string> root,
                         std::chrono::steady_clock::time_point until) {
    auto s = co_await session.lock();
    s->access_token = std::move(token);
    s->root_namespace_id = std::move(root);
    s->expires_at = until;
  }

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

std::vector<std::string> paths_of(const Answer& answer) {
  std::vector<std::string> out;
  if (!answer.ok) return {"rejected: " + answer.rejection()};
  for (const auto& e : Json::parse(answer.text)) out.push_back(e.at("path").get<std::string>());
  return out;
}

std::string dropbox_page(const std::vector<std::string>& names, const std::string& cursor,
                         bool more) {
  Json entries = Json::array();
  for (const auto& n : names) {
    entries.push_back({{".tag", "file"}, {"name", n}, {"path_display", "/" + n}});
  }
  return Json{{"entries", entries}, {"cursor", cursor}, {"has_more", more}}.dump();
}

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
  auto page = [&](std::vector<std::string> names, std::string next) {
    Json value = Json::array();
    for (const auto& n : names)
      value.push_back({{"name", n}, {"file", Json::object()}, {"size", 1}});
    Json p{{"value", value}};
    if (!next.empty()) p["@odata.nextLink"] = w.server.origin() + next;
    return p.dump();
  };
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
    std::string text;  // whole, or its start when ending in "..."
  };
  const Case cases[] = {
      {"dropbox 409",
       "dropbox",
       {409, R"({"error_summary":"path/not_found/"})"},
       R"(provider API error: HTTP 409 Conflict: {"error_summary":"path/not_found/"})"},
      {"dropbox 429 is not retried",
       "dropbox",
       {429, "slow", {{"Retry-After", "2"}}},
       "provider API error: HTTP 429 Too Many Requests: slow"},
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
    if (c.text.ends_with("...")) {
      EXPECT_EQ(text.rfind(c.text.substr(0, c.text.size() - 3), 0), 0u) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.text) << c.name;
    }
    EXPECT_EQ(w.server.request_count(), 1u) << c.name;
    EXPECT_TRUE(w.sleeper.waits().empty()) << c.name;
  }
}

// Graph's driveItem: a file has the file facet; a OneNote notebook has the package facet
// instead, and a folder shared from another drive the remoteItem facet: neither is a file.
TEST(ProviderListFolderCommand, lists_only_onedrive_items_with_the_file_or_folder_facet) {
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
