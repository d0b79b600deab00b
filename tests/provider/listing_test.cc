/*
 * Tests list_folder against a Dropbox-style FakeServer. It checks the first request's body and
 * headers, the following of continuation pages by cursor, error reporting without retries, and the
 * JSON form of a recursive listing. The helpers run a listing to completion, turn a failure into
 * its display text and build pages of file entries.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "provider/operations.h"
#include "provider/test_clients.h"
#include "support/fake_server.h"
#include "support/recording.h"

namespace quarlane::provider {
namespace {

using testing::FakeServer;
using testing::RecordingSleeper;
using testing::Reply;
using testing::run_task;

// Replies are queued per path, so the first page and the continuation pages are served from
// separate queues.
constexpr const char* kList = "/2/files/list_folder";
constexpr const char* kContinue = "/2/files/list_folder/continue";

using Listing = Result<std::vector<RemoteEntry>, ProviderError>;

Listing list(const ProviderClient& client, std::string path, bool recursive = false) {
  return run_task(list_folder(client, std::move(path), recursive));
}

// A successful listing yields the "<success>" text, so assertion messages and prefix checks always
// have a string to show.
std::string error_text(const Listing& listing) {
  return listing ? std::string("<success>") : display_text(listing.error());
}

// A failed listing gives an empty vector, which never equals a non-empty expected list.
std::vector<std::string> paths(const Listing& listing) {
  std::vector<std::string> out;
  if (listing) {
    for (const auto& e : *listing) out.push_back(e.path);
  }
  return out;
}

// Each name becomes a file entry at "/" + name with size 1; has_more tells list_folder whether to
// send a continue request with this cursor.
std::string dropbox_page(const std::vector<std::string>& names, const std::string& cursor,
                         bool has_more) {
  Json entries = Json::array();
  for (const auto& n : names) {
    entries.push_back({{".tag", "file"}, {"name", n}, {"path_display", "/" + n}, {"size", 1}});
  }
  return to_json_text(Json{{"entries", entries}, {"cursor", cursor}, {"has_more", has_more}});
}

// A leading slash is added to a non-empty path that lacks one, while an existing slash, a trailing
// slash and an empty path are kept as given. Non-ASCII bytes go into the body unescaped. The test
// client has no namespace id, so no Path-Root header is sent.
TEST(DropboxListing, sends_the_path_and_flag_as_a_compact_body) {
  struct Case {
    std::string path;
    bool recursive;
    std::string body;
  };
  const Case cases[] = {
      {"Photos", false, R"({"path":"/Photos","recursive":false})"},
      {"", true, R"({"path":"","recursive":true})"},
      {"/Photos/", false, R"({"path":"/Photos/","recursive":false})"},
      {"/", false, R"({"path":"/","recursive":false})"},
      {"\xC3\xA9t\xC3\xA9", false, "{\"path\":\"/\xC3\xA9t\xC3\xA9\",\"recursive\":false}"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    server.reply("POST", kList, Reply{200, dropbox_page({}, "c", false)});
    auto listing = list(testing::dropbox_client(server, sleeper), c.path, c.recursive);
    ASSERT_TRUE(listing) << error_text(listing);
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.body, c.body) << c.path;
    EXPECT_EQ(seen.header("Content-Type"), "application/json") << c.path;
    EXPECT_EQ(seen.header("Authorization"), "Bearer dbx-token") << c.path;
    EXPECT_FALSE(seen.has_header("Dropbox-API-Path-Root")) << c.path;
  }
}

// The third page is empty yet has more, so listing must continue past an empty page. The entries
// of all four pages are joined in order, and every request, the first included, carries the
// Path-Root header once the namespace is set.
TEST(DropboxListing, follows_every_continuation_with_the_cursor_before_it) {
  FakeServer server;
  RecordingSleeper sleeper;
  server.reply("POST", kList, Reply{200, dropbox_page({"a", "b"}, "c1", true)});
  server.reply("POST", kContinue, Reply{200, dropbox_page({"c"}, "c2", true)});
  server.reply("POST", kContinue, Reply{200, dropbox_page({}, "c3", true)});
  server.reply("POST", kContinue, Reply{200, dropbox_page({"d", "e"}, "c4", false)});
  auto client = testing::dropbox_client(server, sleeper);
  client.root_namespace_id = "77";
  auto listing = list(client, "/x");
  ASSERT_TRUE(listing) << error_text(listing);
  EXPECT_EQ(paths(listing), (std::vector<std::string>{"/a", "/b", "/c", "/d", "/e"}));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  const char* cursors[] = {"c1", "c2", "c3"};
  // Request 0 is the list_folder call, so continuation i must carry cursors[i - 1], the cursor
  // returned by the page before it.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(seen[i].path, kContinue);
    EXPECT_EQ(seen[i].body, std::string(R"({"cursor":")") + cursors[i - 1] + "\"}");
  }
  for (const auto& r : seen) {
    EXPECT_EQ(r.header("Dropbox-API-Path-Root"), R"({".tag":"root","root":"77"})");
  }
}

// No case is retried, not even the 429 with a Retry-After, so the sleeper records no waits. A
// malformed-response error names the endpoint that produced it, either list_folder or
// list_folder/continue.
TEST(DropboxListing, reports_failing_answers_with_the_texts_of_each_request) {
  struct Case {
    const char* name;
    Reply first;
    std::optional<Reply> next;
    std::string text;  // the whole display text, or its start when ending in "..."
  };
  const std::string conflict = R"({"error_summary":"path/not_found/.."})";
  const Case cases[] = {
      {"409", Reply{409, conflict}, std::nullopt,
       "provider API error: HTTP 409 Conflict: " + conflict},
      {"429 is not retried", Reply{429, "later", {{"Retry-After", "1"}}}, std::nullopt,
       "provider API error: HTTP 429 Too Many Requests: later"},
      {"empty body", Reply{500, ""}, std::nullopt,
       "provider API error: HTTP 500 Internal Server Error: "},
      {"missing cursor", Reply{200, R"({"entries":[],"has_more":false})"}, std::nullopt,
       "provider API error: malformed list_folder response: missing field `cursor`..."},
      {"negative size",
       Reply{200, R"({"entries":[{".tag":"file","name":"a","size":-3}],"cursor":"c","has_more":false})"},
       std::nullopt, "provider API error: malformed list_folder response: ..."},
      {"bad continuation", Reply{200, dropbox_page({"a"}, "c1", true)}, Reply{200, "[1]"},
       "provider API error: malformed list_folder/continue response: ..."},
      {"failing continuation", Reply{200, dropbox_page({"a"}, "c1", true)}, Reply{503, "busy"},
       "provider API error: HTTP 503 Service Unavailable: busy"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    server.reply("POST", kList, c.first);
    if (c.next) server.reply("POST", kContinue, *c.next);
    auto listing = list(testing::dropbox_client(server, sleeper), "");
    const std::string text = error_text(listing);
    // Drops the three-character "..." marker and checks the rest as a prefix, because decoder
    // details follow it.
    if (c.text.ends_with("...")) {
      EXPECT_EQ(text.rfind(c.text.substr(0, c.text.size() - 3), 0), 0u) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.text) << c.name;
    }
    // With a continuation queued, exactly two requests are expected: the listing stops at the
    // failing or malformed second page.
    EXPECT_EQ(server.request_count(), c.next ? 2u : 1u) << c.name;
    EXPECT_TRUE(sleeper.waits().empty()) << c.name;
  }
}

// A recursive listing keeps folder entries. A folder writes null for size, content_hash and
// modified. A file's server_modified is written under "modified", and id is null because the
// entries carry none.
TEST(DropboxListing, a_recursive_listing_returns_folders_as_well_as_files) {
  FakeServer server;
  RecordingSleeper sleeper;
  server.reply("POST", kList,
               Reply{200, R"({"entries":[{".tag":"folder","name":"A","path_display":"/A"},)"
                          R"({".tag":"file","name":"f","path_display":"/A/f","size":3,)"
                          R"("content_hash":"h","server_modified":"2024-05-06T07:08:09Z"}],)"
                          R"("cursor":"c","has_more":false})"});
  auto listing = list(testing::dropbox_client(server, sleeper), "", true);
  ASSERT_TRUE(listing) << error_text(listing);
  EXPECT_EQ(to_json_text(to_json(*listing)),
            R"([{"path":"/A","id":null,"name":"A","kind":"folder","size":null,)"
            R"("content_hash":null,"modified":null},)"
            R"({"path":"/A/f","id":null,"name":"f","kind":"file","size":3,)"
            R"("content_hash":"h","modified":"2024-05-06T07:08:09Z"}])");
}

}  // namespace
}  // namespace quarlane::provider
