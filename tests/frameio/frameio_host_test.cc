// The share workflow end to end through the headless host: the host runs as a child
// process with the GraphQL endpoint on a loopback fake and its data folder in a sandbox.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "frameio/fake_frameio.h"
#include "support/host_process.h"
#include "support/sandbox.h"

namespace quarlane {
namespace {

using testing::FakeFrameio;
using testing::Reply;

// A link given with spaces around it and no scheme is trimmed and given https, and the share name
// comes from GetShareForShareReview. The share is then listed, reported as the account and saved
// to disk, and removing it empties the store.
TEST(FrameioHost, a_share_added_without_a_scheme_is_listed_saved_and_removed) {
  FakeFrameio fake;
  fake.reply("GetShareForShareReview", Reply{200, R"({"data":{"share":{"name":"Dailies"}}})"});
  // The root folder "" holds folder fa named Reels, so listing the path "Reels" walks by that name
  // to fa.
  fake.folder("", Json::array({FakeFrameio::node("fa", "Reels", true)}));
  // The size is given here as the text "2048" and comes back in the listing as the number 2048.
  fake.folder("fa", Json::array({FakeFrameio::node("x1", "cut.mov", false, "2048")}));
  testing::Sandbox sandbox;
  // --base points the host's GraphQL URL at the loopback fake, and the app data folder sits in the
  // sandbox so that frameio_shares.json can be read back.
  testing::HostProcess host(QUARLANE_CORE_HOST, {"--app-data", (sandbox / "app").string(), "--base",
                                                 "FRAMEIO_GRAPHQL_URL=" + fake.graphql_url()});

  EXPECT_EQ(host.call("frameio_add_share", {{"link", " f.example/share/abc "}})["ok"],
            (Json{{"link", "https://f.example/share/abc"}, {"name", "Dailies"}}));
  EXPECT_EQ(host.call("provider_list_folder",
                      {{"path", "Reels"}, {"skipMetadata", true}, {"provider", "frameio"}})["ok"],
            Json::parse(R"([{"path":"/Reels/cut.mov","id":"x1","name":"cut.mov","kind":"file",)"
                        R"("size":2048,"content_hash":null,"modified":null}])"));
  // The account's display name is the share's name, not a user's.
  EXPECT_EQ(host.call("provider_account", {{"provider", "frameio"}})["ok"]["display_name"],
            "Dailies");
  // The saved file is compared byte for byte: two-space indent, shares before active, and the one
  // added share made active.
  EXPECT_EQ(
      testing::Sandbox::read(sandbox / "app" / "frameio_shares.json"),
      "{\n  \"shares\": [\n    {\n      \"link\": \"https://f.example/share/abc\",\n"
      "      \"name\": \"Dailies\"\n    }\n  ],\n  \"active\": \"https://f.example/share/abc\"\n}");
  // After removal, active is null and no shares remain; frameio_load then shows the same state, so
  // the removal reached the store as well.
  EXPECT_EQ(host.call("frameio_remove_share", {{"link", "https://f.example/share/abc"}})["ok"],
            (Json{{"active", nullptr}, {"shares", Json::array()}}));
  EXPECT_EQ(host.call("frameio_load", Json::object())["ok"],
            (Json{{"active", nullptr}, {"shares", Json::array()}}));
}

// A single item whose chunk_size equals its whole size of 64 MiB plus 4096 bytes, copied over one
// connection, must arrive at dest unchanged.
TEST(FrameioHost, a_range_larger_than_64_mib_is_copied_whole) {
  FakeFrameio fake;
  fake.reply("GetShareForShareReview", Reply{200, R"({"data":{"share":{"name":"Dailies"}}})"});
  // Every 4096th byte holds its block number cast to char, so a block that is missing or moved
  // changes the content compared at the end; for example, byte 8192 holds 2.
  std::string content(64 * 1024 * 1024 + 4096, '\0');
  for (std::size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i / 4096);
  // The asset id "big" resolves to /big on the fake's storage origin, which serves the content.
  fake.download_url("big", fake.storage.origin() + "/big");
  fake.stored_file("/big", content);
  testing::Sandbox sandbox;
  testing::HostProcess host(QUARLANE_CORE_HOST, {"--app-data", (sandbox / "app").string(), "--base",
                                                 "FRAMEIO_GRAPHQL_URL=" + fake.graphql_url()});
  ASSERT_TRUE(host.call("frameio_add_share", {{"link", "f.example/share/abc"}}).contains("ok"));

  const auto dest = sandbox / "out" / "big.mov";
  const Json item = {{"remote_path", "big.mov"},   {"id", "big"},
                     {"size", content.size()},     {"content_hash", nullptr},
                     {"dest_path", dest.string()}, {"archive", false}};
  const Json options = {{"connections", 1},
                        {"chunk_size", content.size()},
                        {"verify", false},
                        {"archive_tpl", "{name}_{date}"}};
  // start_copy answers ok with 0 for this single item.
  EXPECT_EQ(host.call("start_copy", {{"items", Json::array({item})},
                                     {"options", options},
                                     {"provider", "frameio"}})["ok"],
            0);
  // EXPECT_TRUE on == keeps a failure from printing both 64 MiB strings, as EXPECT_EQ would.
  EXPECT_TRUE(testing::Sandbox::read(dest) == content);
}

// A listing answer of one file whose node has a member more, nested so that the whole
// answer is `depth` levels deep (the node itself is the sixth level).
std::string assets_answer(std::size_t depth) {
  // The node's own object is the sixth level (data, share, assets, nodes array, node), so extra
  // counts the array brackets after "x". For example, depth 512 gives 506 '[' followed by 506 ']'.
  const std::size_t extra = depth - 6;
  return R"({"data":{"share":{"id":"s","__typename":"Share","assets":{"nodes":[)"
         R"({"id":"x1","__typename":"VideoAsset","name":"cut.mov","x":)" +
         std::string(extra, '[') + std::string(extra, ']') +
         R"(}],"pageInfo":{"hasNextPage":false,"endOffset":null}}}}})";
}

// An answer 512 levels deep lists its one file, while 513 and 200000 levels fail with the nesting
// error. host.finish() returning 0 shows that the host survived the deepest answer and exited
// normally.
TEST(FrameioHost, an_answer_nested_past_512_levels_fails_the_listing_and_the_host_goes_on) {
  FakeFrameio fake;
  fake.reply("GetShareForShareReview", Reply{200, R"({"data":{"share":{"name":"Dailies"}}})"});
  testing::Sandbox sandbox;
  testing::HostProcess host(QUARLANE_CORE_HOST, {"--app-data", (sandbox / "app").string(), "--base",
                                                 "FRAMEIO_GRAPHQL_URL=" + fake.graphql_url()});
  ASSERT_TRUE(host.call("frameio_add_share", {{"link", "f.example/share/abc"}}).contains("ok"));
  const struct {
    std::size_t depth;
    std::string refusal;  // empty: listed
  } cases[] = {
      {512, ""},
      {513, "provider API error: GetShareAssets: malformed response: JSON nested too deeply"},
      {200000, "provider API error: GetShareAssets: malformed response: JSON nested too deeply"},
  };
  for (const auto& c : cases) {
    // Each case installs its own GetShareAssets answer before listing the share's root.
    fake.set_reply("GetShareAssets", Reply{200, assets_answer(c.depth)});
    const Json answer = host.call("provider_list_folder",
                                  {{"path", ""}, {"skipMetadata", true}, {"provider", "frameio"}});
    if (c.refusal.empty()) {
      ASSERT_TRUE(answer.contains("ok")) << c.depth << ": " << answer.dump();
      ASSERT_EQ(answer["ok"].size(), 1u) << c.depth;
      EXPECT_EQ(answer["ok"][0]["name"], "cut.mov") << c.depth;
    } else {
      // The err member is read only when the answer is an object; otherwise the comparison fails
      // against null and prints the whole answer.
      const Json refusal = answer.is_object() ? answer.value("err", Json()) : Json();
      EXPECT_EQ(refusal, c.refusal) << c.depth << ": " << answer.dump();
    }
  }
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace quarlane
