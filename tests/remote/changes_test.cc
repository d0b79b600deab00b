/*
 * Tests the change-tracking calls latest_cursor and poll_changes for Dropbox, OneDrive and frameio
 * clients. Each case builds a fresh FakeServer, which records every request, and a
 * RecordingSleeper, which records retry waits instead of sleeping. It queues replies by method and
 * path, runs the task to completion with run_task, and checks the outcome text, the requests seen
 * and the waits. outcome turns success and failure into one string, so both kinds share a case
 * table. A OneDrive cursor is a delta link and the watched folder's id joined by a space; the
 * frameio client answers without any request.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "dropbox/account.h"
#include "dropbox/changes.h"
#include "provider/test_clients.h"
#include "remote/operations.h"
#include "support/fake_server.h"
#include "support/recording.h"
#include "support/test_runtime.h"

namespace quarlane::remote {
namespace {

using provider::PollResult;
using provider::ProviderError;
using testing::FakeServer;
using testing::RecordingSleeper;
using testing::Reply;
using testing::run_task;

constexpr const char* kLatest = "/2/files/list_folder/get_latest_cursor";
constexpr const char* kLongpoll = "/2/files/list_folder/longpoll";
constexpr const char* kDelta = "/v1.0/me/drive/root/delta";
constexpr const char* kLatestDelta =
    "/v1.0/me/drive/root/delta?$select=id,parentReference,deleted&token=latest";
constexpr const char* kAnyFolder = "/v1.0/me/drive/root:/any";

// Flattens a result into one comparable string: the error's display text on failure, the string
// itself for string results, and otherwise the JSON text of the value, such as a PollResult as
// changes, backoff and cursor.
template <class T>
std::string outcome(const Result<T, ProviderError>& r) {
  if (!r) return display_text(r.error());
  if constexpr (std::is_same_v<T, std::string>) {
    return *r;
  } else {
    return to_json_text(to_json(*r));
  }
}

// Compares a whole text, or its start when `expected` ends in "...".
void expect_text(const std::string& actual, const std::string& expected, const std::string& name) {
  // rfind searching from position 0 returns 0 only when actual begins with the prefix; for example
  // "abc..." accepts "abcdef" but not "xabc".
  if (expected.ends_with("...")) {
    EXPECT_EQ(actual.rfind(expected.substr(0, expected.size() - 3), 0), 0u)
        << name << ": " << actual;
  } else {
    EXPECT_EQ(actual, expected) << name;
  }
}

TEST(DropboxCursor, asks_for_the_latest_cursor_of_the_normalised_path) {
  struct Case {
    std::string path;
    bool recursive;
    std::string body;
  };
  // A path without a leading slash gains one, while "" and "/" are sent unchanged.
  const Case cases[] = {
      {"", true, R"({"path":"","recursive":true})"},
      {"Photos", false, R"({"path":"/Photos","recursive":false})"},
      {"/Photos/2024", false, R"({"path":"/Photos/2024","recursive":false})"},
      {"/", true, R"({"path":"/","recursive":true})"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    server.reply("POST", kLatest, Reply{200, R"({"cursor":"AAE-cur"})"});
    auto client = testing::dropbox_client(server, sleeper);
    // The id set here must come back inside the path-root header checked below.
    client.root_namespace_id = "9";
    EXPECT_EQ(outcome(run_task(latest_cursor(client, c.path, c.recursive))), "AAE-cur") << c.path;
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.body, c.body) << c.path;
    EXPECT_EQ(seen.header("Authorization"), "Bearer dbx-token");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("Dropbox-API-Path-Root"), R"({".tag":"root","root":"9"})");
  }
}

// A failing status reports its code, reason phrase and raw body; a 200 whose cursor is not a
// string, or is absent, is a malformed response, matched by prefix because parser detail follows.
TEST(DropboxCursor, reports_failing_and_malformed_answers) {
  const std::pair<Reply, std::string> cases[] = {
      {Reply{409, R"({"error":"x"})"}, R"(provider API error: HTTP 409 Conflict: {"error":"x"})"},
      {Reply{200, R"({"cursor":5})"}, "provider API error: malformed cursor response: ..."},
      {Reply{200, "{}"},
       "provider API error: malformed cursor response: missing field `cursor`..."},
  };
  for (const auto& [reply, text] : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    server.reply("POST", kLatest, reply);
    expect_text(
        outcome(run_task(latest_cursor(testing::dropbox_client(server, sleeper), "", false))), text,
        reply.body);
  }
}

TEST(DropboxPoll, long_polls_the_notify_endpoint_without_authorization) {
  struct Case {
    std::string answer;
    std::string result;
  };
  // The result echoes the polled cursor, with backoff null when the answer gives none; a body that
  // is not an object, or lacks changes, is malformed.
  const Case cases[] = {
      {R"({"changes":true})", R"({"changes":true,"backoff":null,"cursor":"cur"})"},
      {R"({"changes":false,"backoff":60})", R"({"changes":false,"backoff":60,"cursor":"cur"})"},
      {R"(["changes"])", "provider API error: malformed longpoll response: ..."},
      {R"({"backoff":5})",
       "provider API error: malformed longpoll response: missing field `changes`..."},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    server.reply("POST", kLongpoll, Reply{200, c.answer});
    auto client = testing::dropbox_client(server, sleeper);
    // The namespace id is set so that the missing path-root header below proves the long poll
    // leaves it out on purpose.
    client.root_namespace_id = "9";
    expect_text(outcome(run_task(poll_changes(client, "cur"))), c.result, c.answer);
    const auto seen = server.requests().at(0);
    // Every poll asks for the same 30-second timeout, whatever the answer.
    EXPECT_EQ(seen.body, R"({"cursor":"cur","timeout":30})");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_FALSE(seen.has_header("Authorization"));
    EXPECT_FALSE(seen.has_header("Dropbox-API-Path-Root"));
  }
}

TEST(DropboxPoll, a_failing_status_is_an_api_error_with_the_body) {
  FakeServer server;
  RecordingSleeper sleeper;
  // A 400 has no special meaning for the poll and keeps the plain HTTP error text.
  server.reply("POST", kLongpoll, Reply{400, "reset"});
  EXPECT_EQ(outcome(run_task(poll_changes(testing::dropbox_client(server, sleeper), "c"))),
            "provider API error: HTTP 400 Bad Request: reset");
}

TEST(DropboxPoll, a_reset_cursor_is_told_apart_from_other_refusals) {
  // list_folder/longpoll answers 409 with the error tag "reset" when the cursor has been
  // invalidated (ListFolderLongpollError); other 409 tags keep the plain API text.
  struct Case {
    Reply reply;
    std::string result;
  };
  // Used both as the reply body and inside the expected text, because an unrecognised tag keeps
  // the raw body.
  const std::string other = R"({"error_summary":"other/..","error":{".tag":"other"}})";
  // Only status 409 with the tag reset becomes a cursor reset, its detail being error_summary when
  // present and the bare tag otherwise; a 400 with the same tag stays a plain HTTP error.
  const Case cases[] = {
      {Reply{409, R"({"error_summary":"reset/...","error":{".tag":"reset"}})"},
       "provider API error: change cursor reset: reset/..."},
      {Reply{409, R"({"error":{".tag":"reset"}})"},
       "provider API error: change cursor reset: reset"},
      {Reply{409, other}, "provider API error: HTTP 409 Conflict: " + other},
      {Reply{400, R"({"error":{".tag":"reset"}})"},
       R"(provider API error: HTTP 400 Bad Request: {"error":{".tag":"reset"}})"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    server.reply("POST", kLongpoll, c.reply);
    expect_text(outcome(run_task(poll_changes(testing::dropbox_client(server, sleeper), "c"))),
                c.result, c.reply.body);
  }
}

// Dropbox documents 429 as transient ("Rate limited responses always include a Retry-After
// header", to be waited before asking again; the body a RateLimitError, or plain text) and
// 5xx as worth another attempt (Error Handling Guide; Rate Limits, Retries, and Data
// Ingress guide). The API calls ask again under the signed-in rule; a long poll's 429 is
// its answer, the Retry-After its backoff, so the caller waits it out.
TEST(DropboxRequests, ask_429_and_5xx_again_and_a_long_poll_answers_429_with_its_backoff) {
  using std::chrono::seconds;
  // A JSON body with a 60-second Retry-After, used only for the long poll, where that value
  // becomes backoff 60 with no retry and no wait.
  const Reply limited{429,
                      R"({"error_summary":"too_many_requests/..","error":{"reason":{".tag":)"
                      R"("too_many_requests"},"retry_after":60}})",
                      {{"Retry-After", "60"}}};
  const Reply limited_briefly{429, "too_many_requests", {{"Retry-After", "1"}}, "text/plain"};
  const Reply unavailable{503, "Service Unavailable", {}, "text/plain"};
  struct Case {
    const char* name;
    const char* path;
    std::vector<Reply> replies;
    std::string outcome;
    std::size_t requests;
    std::vector<std::chrono::milliseconds> waits;
  };
  // Two 503s give waits of 1 s then 2 s, so each retry doubles the wait. A long poll's 429 ends in
  // one request with nothing slept, and without Retry-After its backoff is 1.
  const Case cases[] = {
      {"cursor after a 429",
       kLatest,
       {limited_briefly, Reply{200, R"({"cursor":"AAE"})"}},
       "AAE",
       2,
       {seconds(1)}},
      {"cursor after two 503",
       kLatest,
       {unavailable, unavailable, Reply{200, R"({"cursor":"AAE"})"}},
       "AAE",
       3,
       {seconds(1), seconds(2)}},
      {"account after a 500",
       "/2/users/get_current_account",
       {Reply{500, "", {}, "text/plain"},
        Reply{200, R"({"account_id":"dbid:1","email":"a@b","name":{"display_name":"A"}})"}},
       "dbid:1",
       2,
       {seconds(1)}},
      {"long poll answered 429",
       kLongpoll,
       {limited},
       R"({"changes":false,"backoff":60,"cursor":"c"})",
       1,
       {}},
      {"long poll answered 429 without Retry-After",
       kLongpoll,
       {Reply{429, "too_many_requests", {}, "text/plain"}},
       R"({"changes":false,"backoff":1,"cursor":"c"})",
       1,
       {}},
      {"long poll after a 503",
       kLongpoll,
       {unavailable, Reply{200, R"({"changes":true})"}},
       R"({"changes":true,"backoff":null,"cursor":"c"})",
       2,
       {seconds(1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    RecordingSleeper sleeper;
    for (const auto& reply : c.replies) server.reply("POST", c.path, reply);
    // The account case is not one of the shared change calls, so it takes the Dropbox alternative
    // out of the ProviderClient with std::get.
    const ProviderClient client = testing::dropbox_client(server, sleeper);
    std::string got;
    if (c.path == std::string(kLatest)) {
      got = outcome(run_task(latest_cursor(client, "", false)));
    } else if (c.path == std::string(kLongpoll)) {
      got = outcome(run_task(poll_changes(client, "c")));
    } else {
      auto account = run_task(dropbox::dropbox_account(std::get<dropbox::DropboxClient>(client)));
      got = account ? account->account_id : display_text(account.error());
    }
    EXPECT_EQ(got, c.outcome);
    EXPECT_EQ(server.request_count(), c.requests);
    // The waits compare as a whole sequence, so an extra or missing sleep fails the case as surely
    // as a wrong length.
    EXPECT_EQ(sleeper.waits(), c.waits);
  }
}

TEST(DropboxPoll, waits_past_the_thirty_seconds_and_the_services_jitter) {
  // The service holds a long poll for the timeout asked (30 s) "plus up to 90 seconds of
  // random jitter" (ListFolderLongpollArg); every other request keeps the client's limit.
  FakeServer server;
  RecordingSleeper sleeper;
  const auto client = testing::dropbox_client(server, sleeper);
  // longpoll_request only builds the request and sends nothing; its own read timeout must reach at
  // least 120 s, twice the 60 s the shared HTTP options keep for every other call.
  const auto request = dropbox::client::longpoll_request(client, "c");
  ASSERT_TRUE(request.read_timeout);
  EXPECT_GE(*request.read_timeout, std::chrono::seconds(120));
  EXPECT_EQ(client.http->options().read_timeout, std::chrono::seconds(60));
}

// A delta feed served from the fake: pages by path, each with items and optional links.
struct Page {
  std::string path;
  // Number of entries in value; a negative count leaves the value field out entirely.
  int items;
  std::string next;   // a path on the fake, or ""
  std::string delta;  // a path on the fake, or ""
};

// Queues one 200 reply per page at its path, listing items with ids "0" upward; links get the
// server's origin in front, because the walk follows them as full URLs.
void serve_feed(FakeServer& server, const std::vector<Page>& pages) {
  for (const auto& p : pages) {
    Json page = Json::object();
    Json value = Json::array();
    for (int i = 0; i < p.items; ++i) value.push_back({{"id", std::to_string(i)}});
    if (p.items >= 0) page["value"] = value;
    if (!p.next.empty()) page["@odata.nextLink"] = server.origin() + p.next;
    if (!p.delta.empty()) page["@odata.deltaLink"] = server.origin() + p.delta;
    server.reply("GET", p.path, Reply{200, to_json_text(page)});
  }
}

// The first request asks for the latest token with a field selection. Next links are then followed
// until a delta link appears, which wins even beside a next link. A feed with neither link, or one
// that repeats a next link, fails. A successful walk costs one more request, for the folder's id.
TEST(OneDriveCursor, walks_the_delta_feed_to_its_delta_link) {
  struct Case {
    const char* name;
    std::vector<Page> pages;
    std::string result;  // with "@" standing for the fake's origin
    std::size_t requests;
  };
  const Case cases[] = {
      {"two pages", {{kDelta, 2, "/v1.0/p2", ""}, {"/v1.0/p2", 1, "", "/v1.0/d"}}, "@/v1.0/d", 2},
      {"both links: the delta link wins", {{kDelta, 0, "/v1.0/p2", "/v1.0/d"}}, "@/v1.0/d", 1},
      {"neither link", {{kDelta, 0, "", ""}}, "provider API error: delta feed had no deltaLink", 1},
      {"a next link answered again",
       {{kDelta, 0, "/v1.0/p2", ""},
        {"/v1.0/p2", 0, "/v1.0/p3", ""},
        {"/v1.0/p3", 0, "/v1.0/p2", ""}},
       "provider API error: delta answered a next link already followed",
       3},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    serve_feed(server, c.pages);
    server.reply("GET", kAnyFolder, Reply{200, R"({"id":"F1"})"});
    std::string expected = c.result;
    const bool taken = expected.front() == '@';
    // For example "@/v1.0/d" becomes origin + "/v1.0/d F1": the delta link, a space and the id
    // served for /any.
    if (taken) expected = server.origin() + expected.substr(1) + " F1";
    EXPECT_EQ(
        outcome(run_task(latest_cursor(testing::onedrive_client(server, sleeper), "/any", true))),
        expected)
        << c.name;
    // The fake matches kDelta by path alone, but the recorded path keeps the query, showing the
    // token=latest request was made.
    EXPECT_EQ(server.requests().at(0).path, kLatestDelta) << c.name;
    EXPECT_EQ(server.request_count(), c.requests + (taken ? 1 : 0)) << c.name;
  }
}

// Graph's delta: "If `latest`, returns empty response with latest delta token"; without a
// token it enumerates the whole drive, page by page, before the delta link comes.
TEST(OneDriveCursor, takes_the_latest_delta_link_in_one_request) {
  FakeServer server;
  RecordingSleeper sleeper;
  const std::string origin = server.origin();
  // The latest request gets a delta link at once, and any other request gets a page that would
  // start a full walk.
  server.handle("GET", kDelta, [origin](const httplib::Request& req, httplib::Response& res) {
    const bool latest = req.get_param_value("token") == "latest";
    res.set_content(latest ? R"({"value":[],"@odata.deltaLink":")" + origin +
                                 R"(/v1.0/me/drive/root/delta?token=NOW"})"
                           : R"({"value":[{"id":"1"},{"id":"2"}],"@odata.nextLink":")" + origin +
                                 R"(/v1.0/walk"})",
                    "application/json");
  });
  serve_feed(server, {{"/v1.0/walk", 2, "", "/v1.0/walked"}});
  server.reply("GET", kAnyFolder, Reply{200, R"({"id":"F1"})"});
  auto cursor = run_task(latest_cursor(testing::onedrive_client(server, sleeper), "/any", true));
  EXPECT_EQ(outcome(cursor), origin + "/v1.0/me/drive/root/delta?token=NOW F1");
  // Two requests in all, the delta and the folder id, show that the walk at /v1.0/walk was never
  // taken.
  EXPECT_EQ(server.request_count(), 2u);
}

// The watched folder's id comes with the cursor, asked of the folder by its path (the
// drive's root by its own address); a folder Graph does not find fails the cursor.
TEST(OneDriveCursor, carries_the_watched_folders_id) {
  struct Case {
    std::string folder;
    std::string asked;   // the item request
    std::string served;  // its path as the fake matches it, decoded
    Reply answer;
    std::string result;  // "@" stands for the delta link
  };
  // Trailing slashes are dropped, and "" and "/" both address the root without a colon. The path
  // is percent-encoded on the wire, but the fake matches it decoded. A 404 for the folder fails
  // the cursor even though the delta link was already obtained.
  const Case cases[] = {
      {"/Photos/2024/", "/v1.0/me/drive/root:/Photos/2024?$select=id",
       "/v1.0/me/drive/root:/Photos/2024", Reply{200, R"({"id":"01ABC!12","name":"2024"})"},
       "@ 01ABC!12"},
      {"", "/v1.0/me/drive/root?$select=id", "/v1.0/me/drive/root", Reply{200, R"({"id":"R"})"},
       "@ R"},
      {"/", "/v1.0/me/drive/root?$select=id", "/v1.0/me/drive/root", Reply{200, R"({"id":"R"})"},
       "@ R"},
      {"/caf\xC3\xA9 #1", "/v1.0/me/drive/root:/caf%C3%A9%20%231?$select=id",
       "/v1.0/me/drive/root:/caf\xC3\xA9 #1", Reply{200, R"({"id":"C"})"}, "@ C"},
      {"/gone", "/v1.0/me/drive/root:/gone?$select=id", "/v1.0/me/drive/root:/gone",
       Reply{404, R"({"error":{"code":"itemNotFound"}})"},
       R"(provider API error: HTTP 404 Not Found: {"error":{"code":"itemNotFound"}})"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    serve_feed(server, {{kDelta, 0, "", "/v1.0/d"}});
    server.reply("GET", c.served, c.answer);
    auto cursor =
        run_task(latest_cursor(testing::onedrive_client(server, sleeper), c.folder, true));
    std::string expected = c.result;
    if (expected.front() == '@') expected = server.origin() + "/v1.0/d" + expected.substr(1);
    EXPECT_EQ(outcome(cursor), expected) << c.folder;
    // Exactly two requests, the delta first and then the item, so the item request sits at index
    // 1.
    ASSERT_EQ(server.request_count(), 2u) << c.folder;
    EXPECT_EQ(server.requests().at(1).path, c.asked) << c.folder;
  }
}

// Graph's delta: when the service cannot give the changes since a token it answers "HTTP
// 410 Gone" with an error whose code is resyncRequired and whose inner error names
// resyncChangesApplyDifferences or resyncChangesUploadDifferences, and a Location header
// starting a fresh enumeration. The poll tells that reset apart by its fixed prefix.
TEST(OneDrivePoll, a_cursor_graph_can_no_longer_serve_is_a_reset_with_its_code) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  // Every 410 is a reset, with its detail taken from the inner error code (spelled innerError or
  // innererror), else the error code, else the plain status text. A 404 stays a plain HTTP error.
  const std::string reset = "provider API error: change cursor reset: ";
  const Case cases[] = {
      {410,
       R"({"error":{"code":"resyncRequired","message":"Resync required. Replace any local items )"
       R"(with the server's version (including deletes) if you're sure that the service was up )"
       R"(to date with your local changes when you last sync'd.","innerError":{"code":)"
       R"("resyncChangesApplyDifferences","date":"2026-12-14T10:00:00","request-id":"r"}}})",
       reset + "resyncChangesApplyDifferences"},
      {410,
       R"({"error":{"code":"resyncRequired","message":"Resync required.","innererror":)"
       R"({"code":"resyncChangesUploadDifferences"}}})",
       reset + "resyncChangesUploadDifferences"},
      {410, R"({"error":{"code":"resyncRequired","message":"Resync required."}})",
       reset + "resyncRequired"},
      {410, "", reset + "HTTP 410 Gone"},
      {404, R"({"error":{"code":"itemNotFound"}})",
       R"(provider API error: HTTP 404 Not Found: {"error":{"code":"itemNotFound"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    FakeServer server;
    RecordingSleeper sleeper;
    // The first page answers normally with only a next link, so the failing status arrives
    // mid-walk on the second page.
    serve_feed(server, {{"/v1.0/c", 0, "/v1.0/p2", ""}});
    server.reply("GET", "/v1.0/p2",
                 Reply{c.status,
                       c.body,
                       {{"Location", server.origin() + "/v1.0/me/drive/root/delta?token=fresh"}}});
    auto polled = run_task(
        poll_changes(testing::onedrive_client(server, sleeper), server.origin() + "/v1.0/c"));
    EXPECT_EQ(outcome(polled), c.text);
    // Two requests every time: the Location header is never followed.
    EXPECT_EQ(server.request_count(), 2u);
  }
}

TEST(OneDrivePoll, reports_a_change_when_any_page_lists_an_item) {
  struct Case {
    const char* name;
    std::vector<Page> pages;
    bool changes;
    std::string cursor;  // "@" stands for the fake's origin
  };
  // Every result carries backoff 15. Changes are reported when any page lists an item, and a
  // missing value counts as none. A feed ending with neither link returns the polled cursor
  // unchanged.
  const Case cases[] = {
      {"empty page then one item",
       {{"/v1.0/c", 0, "/v1.0/p2", ""}, {"/v1.0/p2", 1, "", "/v1.0/d2"}},
       true,
       "@/v1.0/d2"},
      {"one empty page", {{"/v1.0/c", 0, "", "/v1.0/d"}}, false, "@/v1.0/d"},
      {"items first, empty last page",
       {{"/v1.0/c", 3, "/v1.0/p2", ""}, {"/v1.0/p2", 0, "", "/v1.0/d"}},
       true,
       "@/v1.0/d"},
      {"neither link keeps the cursor", {{"/v1.0/c", 1, "", ""}}, true, "@/v1.0/c"},
      {"no value counts as no change", {{"/v1.0/c", -1, "", "/v1.0/d"}}, false, "@/v1.0/d"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    serve_feed(server, c.pages);
    auto polled = run_task(
        poll_changes(testing::onedrive_client(server, sleeper), server.origin() + "/v1.0/c"));
    ASSERT_TRUE(polled) << c.name << ": " << outcome(polled);
    const std::string cursor = server.origin() + c.cursor.substr(1);
    EXPECT_EQ(*polled, (PollResult{c.changes, 15, cursor})) << c.name;
    // One request per page, so no page is fetched twice and none is skipped.
    EXPECT_EQ(server.request_count(), c.pages.size()) << c.name;
  }
}

// A feed whose next link leads back to a page already read would be polled for ever.
TEST(OneDrivePoll, a_next_link_answered_again_ends_the_poll) {
  FakeServer server;
  RecordingSleeper sleeper;
  // /v1.0/p2 links to itself, so its next link repeats one already followed and the poll fails
  // after two requests.
  serve_feed(server, {{"/v1.0/c", 1, "/v1.0/p2", ""}, {"/v1.0/p2", 1, "/v1.0/p2", ""}});
  auto polled = run_task(
      poll_changes(testing::onedrive_client(server, sleeper), server.origin() + "/v1.0/c"));
  EXPECT_EQ(outcome(polled), "provider API error: delta answered a next link already followed");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(OneDrivePoll, a_cursor_off_the_graph_origin_reaches_no_server) {
  FakeServer graph;
  FakeServer foreign;
  RecordingSleeper sleeper;
  struct Case {
    std::string cursor;
    std::string text;
  };
  // A cursor on another origin is refused before sending, naming the URL. An empty cursor fails as
  // a network error, matched by prefix.
  const Case cases[] = {
      {foreign.origin() + "/v1.0/me/drive/root/delta?token=x",
       "provider API error: refusing to send the access token outside the Graph endpoint: " +
           foreign.origin() + "/v1.0/me/drive/root/delta?token=x"},
      {"", "network error: ..."},
  };
  for (const auto& c : cases) {
    expect_text(outcome(run_task(poll_changes(testing::onedrive_client(graph, sleeper), c.cursor))),
                c.text, c.cursor);
  }
  // Neither server is reached in either case.
  EXPECT_EQ(graph.request_count(), 0u);
  EXPECT_EQ(foreign.request_count(), 0u);
}

TEST(OneDrivePoll, a_next_link_off_the_graph_origin_is_refused_before_it_is_sent) {
  FakeServer graph;
  FakeServer foreign;
  RecordingSleeper sleeper;
  // The first page comes from the Graph fake, but its next link points at the foreign origin.
  graph.reply("GET", "/v1.0/c",
              Reply{200, R"({"value":[],"@odata.nextLink":")" + foreign.origin() + R"(/next"})"});
  auto polled =
      run_task(poll_changes(testing::onedrive_client(graph, sleeper), graph.origin() + "/v1.0/c"));
  ASSERT_FALSE(polled);
  EXPECT_EQ(polled.error().kind, ProviderError::Kind::Api);
  // The refusal must come before the foreign server sees any request.
  EXPECT_EQ(foreign.request_count(), 0u);
}

// Graph's delta is taken at the drive's root: it answers changes anywhere in the drive, each
// changed item with all its parents up to the root, and may answer unchanged items. Its
// items carry no parentReference.path ("When using delta you should always track items by
// id"); a deleted item keeps its parentReference and carries the deleted facet. A poll of a
// cursor that names the watched folder W (below A, below the root R) reports a change only
// for items below W, or W deleted.
TEST(OneDrivePoll, reports_a_change_only_below_the_watched_folder) {
  // Every entry has a parentReference with the drive id; an empty parent marks the drive root,
  // which gets no parent id and a root facet instead.
  const auto item = [](const std::string& id, const std::string& parent) {
    Json entry = {{"id", id}};
    entry["parentReference"] =
        parent.empty() ? Json{{"driveId", "d1"}} : Json{{"driveId", "d1"}, {"id", parent}};
    if (parent.empty()) entry["root"] = Json::object();
    return entry;
  };
  // Adds the deleted facet to an ordinary item, keeping its parentReference.
  const auto deleted = [&item](const std::string& id, const std::string& parent) {
    Json entry = item(id, parent);
    entry["deleted"] = {{"state", "deleted"}};
    return entry;
  };
  const Json root = item("R", "");
  const Json above = item("A", "R");
  const Json watched = item("W", "A");
  struct Case {
    const char* name;
    std::vector<std::vector<Json>> pages;
    bool changes;
  };
  // Items above or beside W never count. A change needs an item whose parent chain reaches W,
  // possibly across pages, or W itself deleted, even alongside its deleted parent.
  const Case cases[] = {
      {"the root alone", {{root}}, false},
      {"the root and the folders above the watched one", {{root, above, watched}}, false},
      {"a file in another folder with its parents",
       {{root, item("O", "R"), item("o", "O")}},
       false},
      {"a file deleted in another folder", {{root, item("O", "R"), deleted("o", "O")}}, false},
      {"a file right in the watched folder", {{root, above, watched, item("f", "W")}}, true},
      {"a file deep below, its chain over two pages",
       {{root, above, watched, item("S", "W")}, {item("T", "S"), item("g", "T")}},
       true},
      {"a file deleted below", {{root, above, watched, item("S", "W"), deleted("g", "S")}}, true},
      {"the watched folder deleted", {{root, above, deleted("W", "A")}}, true},
      {"a folder above it deleted with it", {{root, deleted("A", "R"), deleted("W", "A")}}, true},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    // Page 0 is served at /v1.0/c and page i at /v1.0/p{i}, each linking to the next, and only the
    // last carries the delta link; two pages give /v1.0/c, then /v1.0/p1 holding the delta link.
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      Json page = {{"value", c.pages[i]}};
      if (i + 1 < c.pages.size()) {
        page["@odata.nextLink"] = server.origin() + "/v1.0/p" + std::to_string(i + 1);
      } else {
        page["@odata.deltaLink"] = server.origin() + "/v1.0/d";
      }
      server.reply("GET", i == 0 ? "/v1.0/c" : "/v1.0/p" + std::to_string(i),
                   Reply{200, to_json_text(page)});
    }
    auto polled = run_task(
        poll_changes(testing::onedrive_client(server, sleeper), server.origin() + "/v1.0/c W"));
    ASSERT_TRUE(polled) << c.name << ": " << outcome(polled);
    EXPECT_EQ(*polled, (PollResult{c.changes, 15, server.origin() + "/v1.0/d W"})) << c.name;
    EXPECT_EQ(server.requests().at(0).path, "/v1.0/c") << c.name;
    EXPECT_EQ(server.request_count(), c.pages.size()) << c.name;
  }
}

TEST(FrameioChanges, answers_fixed_values_without_a_request) {
  // A default-built client with no server: latest_cursor gives an empty cursor, and the poll
  // reports no change, a backoff of 3600 and the cursor it was given.
  const ProviderClient client = frameio::FrameioClient{};
  EXPECT_EQ(outcome(run_task(latest_cursor(client, "/x", true))), "");
  auto polled = run_task(poll_changes(client, "whatever"));
  ASSERT_TRUE(polled);
  EXPECT_EQ(*polled, (PollResult{false, 3600, "whatever"}));
}

}  // namespace
}  // namespace quarlane::remote
