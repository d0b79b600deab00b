/*
 * Checks the share-link client against a fake GraphQL service: how a link becomes ids and a
 * share-authentication value, the exact request a share lookup sends, how each answer maps to an
 * account or an error, and how a share's assets are paged. Each test points a client's GraphQL
 * address at the fake, queues canned replies by operation name, and runs the client's task to
 * completion with run_task. It then checks both the result and the requests the fake recorded.
 */
#include "frameio/client.h"

#include <gtest/gtest.h>

#include "frameio/fake_frameio.h"
#include "frameio/share_link.h"
#include "support/recording.h"
#include "support/test_runtime.h"

namespace quarlane::frameio {
namespace {

using testing::FakeFrameio;
using testing::Reply;
using testing::run_task;

// The EXPECT reports a test link that fails to parse before the result is used.
FrameioClient client_for(const FakeFrameio& fake,
                         const std::string& link = "https://f.io/share/abc") {
  auto client = FrameioClient::from_link(link, fake.graphql_url());
  EXPECT_TRUE(client);
  return *client;
}

// The id after /share/ becomes the authentication value in padded base64: a three-letter id needs
// no padding, four letters need two = signs, and five need one. A segment after the id becomes the
// folder id, and anything after that is ignored.
TEST(FrameioClient, from_link_takes_ids_and_pads_the_base64_share_authentication) {
  const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
      {"https://f.io/share/abc", "YWJj", std::nullopt},
      {"https://f.io/share/abcd/f1", "YWJjZA==", "f1"},
      {"https://f.io/share/abcde/f2/x", "YWJjZGU=", "f2"},
  };
  for (const auto& [link, auth, folder] : cases) {
    auto client = FrameioClient::from_link(link, "http://127.0.0.1:1/graphql");
    ASSERT_TRUE(client) << link;
    EXPECT_EQ(client->auth, auth) << link;
    EXPECT_EQ(client->folder_id, folder) << link;
  }
  auto bad = FrameioClient::from_link("https://f.io/s/abc", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(display_text(bad.error()), "not a valid Frame.io share link: missing /share/ in URL");
}

TEST(FrameioClient, share_lookup_sends_the_envelope_headers_in_order_and_the_exact_body) {
  FakeFrameio fake;
  fake.reply("GetShareForShareReview",
             Reply{200, R"({"data":{"share":{"id":"abc","name":"Dailies"}}})"});
  auto account = run_task(client::fetch_share(client_for(fake)));
  ASSERT_TRUE(account) << account.error().text;
  EXPECT_EQ(*account, (provider::AccountInfo{"abc", "Dailies", "Dailies", std::nullopt}));

  // The body must match byte for byte: the operation name, the whole query on one line, and the
  // share id as the only variable.
  const auto seen = fake.graphql.requests().at(0);
  EXPECT_EQ(seen.body,
            R"({"operationName":"GetShareForShareReview","query":"query GetShareForShareReview)"
            R"(($shareId:ID!){ share(shareId:$shareId){ id __typename ... on Share{ name access )"
            R"(downloadingEnabled } } }","variables":{"shareId":"abc"}})");
  const std::pair<std::string, std::string> headers[] = {
      {"content-type", "application/json"},
      {"x-frameio-share-authentication", "YWJj"},
      {"apollographql-client-name", "web-app"},
      {"apollographql-client-version", "@frameio/next-web-app@591.0"},
      {"x-gql-op", "GetShareForShareReview"},
      {"user-agent", std::string(kBrowserUserAgent)},
  };
  for (const auto& [name, value] : headers) EXPECT_EQ(seen.header(name), value) << name;
}

// A null share is not an error: both the display name and the email get the fixed default text.
TEST(FrameioClient, share_lookup_without_a_name_uses_the_default_name) {
  FakeFrameio fake;
  fake.reply("GetShareForShareReview", Reply{200, R"({"data":{"share":null}})"});
  auto account = run_task(client::fetch_share(client_for(fake)));
  ASSERT_TRUE(account);
  EXPECT_EQ(account->display_name, "Frame.io share");
  EXPECT_EQ(account->email, "Frame.io share");
}

TEST(FrameioClient, answers_map_to_errors_by_status_and_the_first_error_code) {
  const std::string long_body(400, 'x');
  struct Case {
    int status;
    std::string body;
    std::string display;  // empty: success
  };
  // Only the first entry of an errors array decides the outcome, and only an exact upper-case code
  // at the entry's top level counts. NOT_FOUND falls back to the operation name when there is no
  // message. A lower-case code or one nested under extensions gets the generic text, whose code
  // and message are joined by a space even when both are empty. An empty errors array, or errors
  // that is not an array, is ignored and the data is read. Non-200 bodies are trimmed of outer
  // spaces and cut to 300 characters plus an ellipsis.
  const Case cases[] = {
      {200, R"({"errors":[{"code":"NOT_FOUND","message":"share gone"},{"code":"X"}]})",
       "not found: share gone"},
      {200, R"({"errors":[{"code":"NOT_FOUND"}],"data":{"share":{"name":"n"}}})",
       "not found: GetShareForShareReview"},
      {200, R"({"errors":[{"code":"UNAUTHENTICATED","message":"m"}]})",
       "share not accessible (private or expired)"},
      {200, R"({"errors":[{"code":"PERMISSION_DENIED"}]})",
       "share not accessible (private or expired)"},
      {200, R"({"errors":[{"code":"INTERNAL","message":"boom"}]})",
       "Frame.io API error: GetShareForShareReview: INTERNAL boom"},
      {200, R"({"errors":[{"message":"x"}]})", "Frame.io API error: GetShareForShareReview:  x"},
      {200, R"({"errors":[{"code":"not_found","message":"m"}]})",
       "Frame.io API error: GetShareForShareReview: not_found m"},
      {200, R"({"errors":[{"extensions":{"code":"NOT_FOUND"}}]})",
       "Frame.io API error: GetShareForShareReview:  "},
      {200, R"({"errors":[],"data":{"share":{"name":"n"}}})", ""},
      {200, R"({"errors":{"code":"NOT_FOUND"},"data":{"share":{"name":"n"}}})", ""},
      {200, "", "Frame.io API error: GetShareForShareReview: malformed response: "},
      {401, "denied", "Frame.io API error: GetShareForShareReview: HTTP 401 Unauthorized: denied"},
      {500, "  " + long_body + "  ",
       "Frame.io API error: GetShareForShareReview: HTTP 500 Internal Server Error: " +
           std::string(300, 'x') + "\u2026"},
  };
  for (const auto& c : cases) {
    FakeFrameio fake;
    fake.reply("GetShareForShareReview", Reply{c.status, c.body});
    auto account = run_task(client::fetch_share(client_for(fake)));
    if (c.display.empty()) {
      ASSERT_TRUE(account) << c.body;
      EXPECT_EQ(account->display_name, "n") << c.body;
    } else {
      ASSERT_FALSE(account) << c.body;
      EXPECT_TRUE(display_text(account.error()).starts_with(c.display))
          << c.body << " gave " << display_text(account.error());
      // The empty 200 body is checked by prefix only, since the parser's own message follows the
      // malformed-response text.
      if (c.status != 200 || !c.body.empty()) {
        EXPECT_EQ(display_text(account.error()), c.display) << c.body;
      }
    }
  }
}

// Nothing listens on port 1, so the refused connection must come back with the Network kind rather
// than as an API error.
TEST(FrameioClient, an_unreachable_service_is_a_network_error) {
  auto client = FrameioClient::from_link("https://f.io/share/abc", "http://127.0.0.1:1/graphql");
  auto account = run_task(client::fetch_share(*client));
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error().kind, FrameioError::Kind::Network);
}

// Builds one page of `count` file nodes with ids a<first> onward. hasNextPage and endOffset are
// Json so that tests can pass values of the wrong type.
Json assets_page(int first, int count, Json has_next, Json end_offset) {
  Json nodes = Json::array();
  for (int i = first; i < first + count; ++i) {
    nodes.push_back(FakeFrameio::node("a" + std::to_string(i), "f" + std::to_string(i), false, 1));
  }
  return {{"data",
           {{"share",
             {{"assets",
               {{"nodes", nodes},
                {"pageInfo", {{"hasNextPage", has_next}, {"endOffset", end_offset}}}}}}}}}};
}

// Pages of 50, 50 and 20 nodes must yield 120 nodes in id order. Each request sends the previous
// page's endOffset as afterOffset, starting at 0.
TEST(FrameioClient, asset_listing_reads_every_page_by_offset_in_order) {
  FakeFrameio fake;
  fake.reply("GetShareAssets", Reply{200, assets_page(0, 50, true, 50).dump()});
  fake.reply("GetShareAssets", Reply{200, assets_page(50, 50, true, 100).dump()});
  fake.reply("GetShareAssets", Reply{200, assets_page(100, 20, false, 120).dump()});
  auto nodes = run_task(client::list_share_assets(client_for(fake), std::nullopt));
  ASSERT_TRUE(nodes) << nodes.error().text;
  ASSERT_EQ(nodes->size(), 120u);
  for (int i = 0; i < 120; ++i) EXPECT_EQ((*nodes)[i]["id"], "a" + std::to_string(i));

  const auto bodies = fake.bodies("GetShareAssets");
  ASSERT_EQ(bodies.size(), 3u);
  const int offsets[] = {0, 50, 100};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bodies[i]["variables"]["page"]["afterOffset"], offsets[i]);
  const auto raw = fake.graphql.requests().at(0).body;
  // With no folder, folderId is sent as null, and each page asks for 50 items in OFFSET mode.
  EXPECT_NE(raw.find(R"("variables":{"folderId":null,"page":{"afterOffset":0,"first":50,)"
                     R"("mode":"OFFSET"},"shareId":"abc"}})"),
            std::string::npos)
      << raw;
}

TEST(FrameioClient, asset_listing_stops_at_a_page_that_does_not_move_the_offset) {
  // Each pair claims a next page, yet must end the listing after one request. The endOffset is
  // null, negative, fractional, zero or a string, or hasNextPage is a string instead of a boolean.
  const std::pair<Json, Json> cases[] = {
      {true, nullptr}, {true, -5}, {true, 2.5}, {true, 0}, {"true", 50}, {true, "50"},
  };
  for (const auto& [has_next, end] : cases) {
    FakeFrameio fake;
    fake.reply("GetShareAssets", Reply{200, assets_page(0, 3, has_next, end).dump()});
    auto nodes = run_task(client::list_share_assets(client_for(fake), "f1"));
    ASSERT_TRUE(nodes);
    EXPECT_EQ(nodes->size(), 3u) << end;
    EXPECT_EQ(fake.count("GetShareAssets"), 1u) << has_next << " " << end;
    EXPECT_EQ(fake.bodies("GetShareAssets")[0]["variables"]["folderId"], "f1");
  }
  // A null share lists as no assets rather than as an error.
  FakeFrameio fake;
  fake.reply("GetShareAssets", Reply{200, R"({"data":{"share":null}})"});
  auto nodes = run_task(client::list_share_assets(client_for(fake), std::nullopt));
  ASSERT_TRUE(nodes);
  EXPECT_TRUE(nodes->empty());
}

}  // namespace
}  // namespace quarlane::frameio
