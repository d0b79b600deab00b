/*
 * Tests HTTP conventions of the OneDrive Graph and Dropbox clients against a FakeServer that
 * replays queued replies for each method and path in order. GraphGetTest gives each client a
 * RecordingSleeper, so retries record their waits instead of sleeping. It then runs graph_get<Me>
 * to completion through run_task and checks the retry count, the waits and the error text. The
 * Dropbox tests call read_text_checked and path_root_header directly.
 */
#include <gtest/gtest.h>

#include "dropbox/client.h"
#include "onedrive/client.h"
#include "support/fake_server.h"
#include "support/recording.h"
#include "support/test_runtime.h"

namespace quarlane {
namespace {

using quarlane::testing::FakeServer;
using quarlane::testing::RecordingSleeper;
using quarlane::testing::Reply;
using quarlane::testing::run_task;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct Me {
  std::string id;
};

// Decoding through RecordReader under the record name "Me" is what yields error locations such as
// "at Me.id" in the malformed-response text.
bool decode(const Json& value, Me& out, DecodeError& error) {
  RecordReader r(value, "Me", {"id"});
  r.required("id", out.id);
  return r.finish(error);
}

struct GraphGetTest : ::testing::Test {
  FakeServer server;
  RecordingSleeper sleeper;

  // Each call builds a fresh client with token "tok" and the server's "/v1.0" base, and wires in
  // the shared sleeper so the test can read the waits afterwards.
  Result<Me, provider::OneDriveError> get_me() {
    auto client = onedrive::OneDriveClient::create("tok", server.origin() + "/v1.0");
    client.sleeper = sleeper.sleeper();
    return run_task(
        onedrive::graph_get<Me>(client, server.origin() + "/v1.0/me", onedrive::kGraphRetry));
  }
  std::vector<milliseconds> waits() const { return sleeper.waits(); }
};

std::vector<milliseconds> secs(std::initializer_list<int> values) {
  std::vector<milliseconds> out;
  for (int v : values) out.push_back(seconds(v));
  return out;
}

// Five 503 answers are each followed by a wait growing by one second, 1 through 5. The sixth
// request, index 5, succeeds and still carries the bearer token.
TEST_F(GraphGetTest, retries_5xx_five_times_waiting_one_to_five_seconds) {
  // Every other answer breaks off in its body: it is dropped unread all the same.
  for (int i = 0; i < 5; ++i) {
    server.reply("GET", "/v1.0/me",
                 Reply{.status = 503, .body = "busy, try again", .cut_body = i % 2 == 1});
  }
  server.reply("GET", "/v1.0/me", Reply{200, R"({"id":"u1"})"});
  auto me = get_me();
  ASSERT_TRUE(me) << display_text(me.error());
  EXPECT_EQ(me->id, "u1");
  EXPECT_EQ(waits(), secs({1, 2, 3, 4, 5}));
  EXPECT_EQ(server.requests().at(5).header("Authorization"), "Bearer tok");
}

// A numeric Retry-After is honoured up to a cap of 30 seconds, and "0" means no wait. A value with
// a trailing space, a negative number or a date form falls back to 1 second. Each case uses its
// own server and sleeper so the waits do not accumulate across cases.
TEST_F(GraphGetTest, retry_after_is_honoured_up_to_thirty_seconds) {
  const std::pair<std::string, int> cases[] = {
      {"120", 30}, {"0", 0}, {"7", 7}, {"5 ", 1}, {"-1", 1}, {"Wed, 21 Oct 2026 07:28:00 GMT", 1}};
  for (const auto& [header, wait] : cases) {
    FakeServer fresh;
    RecordingSleeper fresh_sleeper;
    fresh.reply("GET", "/v1.0/me", Reply{429, "", {{"Retry-After", header}}});
    fresh.reply("GET", "/v1.0/me", Reply{200, R"({"id":"u"})"});
    auto client = onedrive::OneDriveClient::create("tok", fresh.origin() + "/v1.0");
    client.sleeper = fresh_sleeper.sleeper();
    ASSERT_TRUE(run_task(
        onedrive::graph_get<Me>(client, fresh.origin() + "/v1.0/me", onedrive::kGraphRetry)))
        << header;
    EXPECT_EQ(fresh_sleeper.waits(), secs({wait})) << header;
  }
}

// After six 429 answers the retries are spent, and the error carries the status and body of the
// last answer only.
TEST_F(GraphGetTest, six_429s_report_the_last_answer) {
  for (int i = 0; i < 6; ++i)
    server.reply("GET", "/v1.0/me", Reply{429, "slow down " + std::to_string(i)});
  auto me = get_me();
  ASSERT_FALSE(me);
  EXPECT_EQ(display_text(me.error()), "Graph API error: HTTP 429 Too Many Requests: slow down 5");
  EXPECT_EQ(server.request_count(), 6u);
}

// A 404 and a body that fails to decode are both final after a single request. The decode failure
// names the field path in its text.
TEST_F(GraphGetTest, failing_status_and_bad_json_are_api_errors_without_retry) {
  server.reply("GET", "/v1.0/me", Reply{404, ""});
  EXPECT_EQ(display_text(get_me().error()), "Graph API error: HTTP 404 Not Found: ");
  FakeServer other;
  other.reply("GET", "/v1.0/me", Reply{200, R"({"id":5})"});
  auto client = onedrive::OneDriveClient::create("tok", other.origin() + "/v1.0");
  auto me =
      run_task(onedrive::graph_get<Me>(client, other.origin() + "/v1.0/me", onedrive::kGraphRetry));
  ASSERT_FALSE(me);
  EXPECT_EQ(display_text(me.error()),
            "Graph API error: malformed Graph response: invalid type: integer `5`, expected a "
            "string at Me.id");
  EXPECT_EQ(other.request_count(), 1u);
}

// A failing status keeps its whole body in the error text. A 200 body with an invalid UTF-8 byte
// comes back with that byte replaced rather than rejected. A network failure passes through with
// its own category.
TEST(DropboxChecks, read_text_checked_keeps_the_whole_body_of_a_failing_answer) {
  const std::string body = R"({"error_summary":"path/not_found/..","error":{".tag":"path"}})";
  http::Response conflict;
  conflict.status = 409;
  conflict.body = body;
  using Sent = Result<http::Response, provider::DropboxError>;
  auto text = dropbox::client::read_text_checked(Sent(conflict));
  ASSERT_FALSE(text);
  EXPECT_EQ(display_text(text.error()), "Dropbox API error: HTTP 409 Conflict: " + body);

  http::Response ok;
  ok.status = 200;
  ok.body = "fine\xff";
  EXPECT_EQ(*dropbox::client::read_text_checked(Sent(ok)), "fine\xEF\xBF\xBD");

  auto failed =
      dropbox::client::read_text_checked(Sent(provider::DropboxError::network("refused")));
  EXPECT_EQ(display_text(failed.error()), "network error: refused");
}

// With no root_namespace_id the header is absent. Once the id is set, the value is compact JSON
// tagging the root with that id.
TEST(DropboxChecks, path_root_header_is_compact_json_when_the_namespace_is_known) {
  auto client = dropbox::DropboxClient::create("t", dropbox::DropboxBases{});
  EXPECT_FALSE(dropbox::path_root_header(client).has_value());
  client.root_namespace_id = "12345";
  const auto header = dropbox::path_root_header(client);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->name, "Dropbox-API-Path-Root");
  EXPECT_EQ(header->value, R"({".tag":"root","root":"12345"})");
}

}  // namespace
}  // namespace quarlane
