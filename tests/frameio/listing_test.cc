/*
 * Tests of the Frame.io listing client against a fake GraphQL server. asset_to_entry turns one
 * node into a RemoteEntry, and list_folder walks a path by folder names, lists recursively, skips
 * bad names and fails as a whole on an error. The FrameioTree fixture builds a small tree in which
 * two sibling folders share the name B. listed_folders reads back the folderId of each
 * GetShareAssets request in order, so tests can check which folders were fetched. run_task drives
 * each coroutine to its end.
 */
#include <gtest/gtest.h>

#include "frameio/client.h"
#include "frameio/fake_frameio.h"
#include "support/recording.h"
#include "support/test_runtime.h"

namespace quarlane::frameio {
namespace {

using provider::EntryKind;
using provider::RemoteEntry;
using testing::FakeFrameio;
using testing::run_task;

// The client talks to the fake's GraphQL URL, and the default link names share abc with no folder.
FrameioClient client_for(const FakeFrameio& fake,
                         const std::string& link = "https://f.io/share/abc") {
  return *FrameioClient::from_link(link, fake.graphql_url());
}

std::vector<std::string> paths(const std::vector<RemoteEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path);
  return out;
}

// Integers, and decimal texts with an optional leading plus up to 18446744073709551615, give a
// size. Floats, negatives, spaced digits, an empty text, a bare plus, a value one past the maximum
// and null give no size, while the entry itself is still made.
TEST(FrameioListing, sizes_come_from_integers_or_plain_decimal_texts_only) {
  const std::pair<Json, std::optional<std::uint64_t>> cases[] = {
      {1048576, 1048576},        {"1048576", 1048576},
      {"+1048576", 1048576},     {"18446744073709551615", 18446744073709551615ull},
      {1048576.0, std::nullopt}, {"1 048 576", std::nullopt},
      {-1, std::nullopt},        {"", std::nullopt},
      {"+", std::nullopt},       {"18446744073709551616", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [size, expected] : cases) {
    const auto entry = client::asset_to_entry(FakeFrameio::node("a1", "clip.mov", false, size), "");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size, expected) << size;
  }
}

TEST(FrameioListing, nodes_become_entries_with_ids_and_paths_under_their_parent) {
  // The parent "/A/B//" loses its trailing slashes before the name is joined, giving
  // "/A/B/clip.mov".
  const auto file = client::asset_to_entry(FakeFrameio::node("a1", "clip.mov", false, 7), "/A/B//");
  EXPECT_EQ(*file, (RemoteEntry{"/A/B/clip.mov", "a1", "clip.mov", EntryKind::File, 7, std::nullopt,
                                std::nullopt}));
  // A node without a name is called "(unnamed)", and a folder gets no size even when its media
  // carries one.
  const auto folder =
      client::asset_to_entry(Json{{"id", "f1"},
                                  {"__typename", "FolderAsset"},
                                  {"media", {{"original", {{"filesizeInBytes", 5}}}}}},
                             "/");
  EXPECT_EQ(*folder, (RemoteEntry{"/(unnamed)", "f1", "(unnamed)", EntryKind::Folder, std::nullopt,
                                  std::nullopt, std::nullopt}));
  // No entry is made when the id is missing or is not a string.
  EXPECT_FALSE(client::asset_to_entry(Json{{"name", "x"}}, ""));
  EXPECT_FALSE(client::asset_to_entry(Json{{"id", 5}, {"name", "x"}}, ""));
}

// A listing drops only the node whose name cannot be decoded and logs it to stderr, keeping the
// nodes on either side of it.
TEST(FrameioListing, a_name_with_a_lone_utf16_surrogate_is_passed_over_and_the_rest_kept) {
  FakeFrameio fake;
  fake.reply("GetShareAssets",
             testing::Reply{200, R"({"data":{"share":{"assets":{"nodes":[)"
                                 R"({"id":"a1","name":"a","__typename":"VideoAsset"},)"
                                 R"({"id":"a2","name":"b\ud800","__typename":"VideoAsset"},)"
                                 R"({"id":"a3","name":"c","__typename":"VideoAsset"}],)"
                                 R"("pageInfo":{"hasNextPage":false}}}}})"});
  ::testing::internal::CaptureStderr();
  auto listed = run_task(client::list_folder(client_for(fake), "", false));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(listed) << display_text(listed.error());
  EXPECT_EQ(paths(*listed), (std::vector<std::string>{"/a", "/c"}));
  // The logged path shows the undecodable name as UTF-8 replacement characters.
  EXPECT_EQ(logged,
            "[frameio] listing: skipped an entry whose name holds a lone UTF-16 surrogate: "
            "/b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\n");
}

class FrameioTree : public ::testing::Test {
 protected:
  // The root "" holds A (fa) and top.mov; fa holds two folders both named B (fb and fb2) and
  // a.mov.
  void SetUp() override {
    fake.folder("", Json::array({FakeFrameio::node("fa", "A", true),
                                 FakeFrameio::node("x1", "top.mov", false, "10")}));
    fake.folder(
        "fa", Json::array({FakeFrameio::node("fb", "B", true), FakeFrameio::node("fb2", "B", true),
                           FakeFrameio::node("x2", "a.mov", false, 20)}));
    fake.folder("fb", Json::array({FakeFrameio::node("x3", "b.mov", false, 30)}));
    fake.folder("fb2", Json::array({FakeFrameio::node("x4", "b2.mov", false, 40)}));
  }
  // The folderId of each GetShareAssets request in the order sent, where null stands for the
  // share's root.
  std::vector<Json> listed_folders() const {
    std::vector<Json> out;
    for (const auto& body : fake.bodies("GetShareAssets"))
      out.push_back(body["variables"]["folderId"]);
    return out;
  }
  FakeFrameio fake;
};

TEST_F(FrameioTree, a_path_is_walked_by_folder_names_and_its_entries_keep_its_form) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {"/A", "/top.mov"}},  {"/", {"/A", "/top.mov"}},    {"A/B", {"A/B/b.mov"}},
      {"/A/B/", {"/A/B/b.mov"}}, {"//A//B", {"//A//B/b.mov"}},
  };
  for (const auto& [path, expected] : cases) {
    auto entries = run_task(client::list_folder(client_for(fake), path, false));
    ASSERT_TRUE(entries) << path;
    EXPECT_EQ(paths(*entries), expected) << path;
  }
  // Each path walks from the root: "" and "/" take one request each, and each form of A/B takes
  // three (root, fa, fb). Empty segments are passed over, yet the entries keep the path as given,
  // and of the two folders named B the first, fb, is chosen.
  EXPECT_EQ(listed_folders(), (std::vector<Json>{nullptr, nullptr, nullptr, "fa", "fb", nullptr,
                                                 "fa", "fb", nullptr, "fa", "fb"}));
}

// A link ending in folder fa makes fa the starting folder, so "B" is found directly in it. A name
// that is not found, or that names a file, fails as not_found for that name.
TEST_F(FrameioTree, a_link_with_a_folder_starts_there_and_a_missing_name_is_not_found) {
  auto entries =
      run_task(client::list_folder(client_for(fake, "https://f.io/share/abc/fa"), "B", false));
  ASSERT_TRUE(entries);
  EXPECT_EQ(paths(*entries), std::vector<std::string>{"B/b.mov"});

  auto missing = run_task(client::list_folder(client_for(fake), "A/C/D", false));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), FrameioError::not_found("folder 'C'"));
  EXPECT_EQ(to_provider_error(missing.error()), provider::ProviderError::not_found("folder 'C'"));
  auto file_as_folder = run_task(client::list_folder(client_for(fake), "top.mov", false));
  ASSERT_FALSE(file_as_folder);
  EXPECT_EQ(file_as_folder.error(), FrameioError::not_found("folder 'top.mov'"));
}

TEST_F(FrameioTree, a_recursive_listing_lists_last_found_folders_first_with_their_entries) {
  auto entries = run_task(client::list_folder(client_for(fake), "", true));
  ASSERT_TRUE(entries);
  // Root entries come first, then fa's (B, B, a.mov), then fb2's before fb's, because the folder
  // found last is listed first.
  EXPECT_EQ(paths(*entries), (std::vector<std::string>{"/A", "/top.mov", "/A/B", "/A/B", "/A/a.mov",
                                                       "/A/B/b2.mov", "/A/B/b.mov"}));
  const auto& folder = (*entries)[0];
  EXPECT_EQ(folder.id, "fa");
  EXPECT_EQ(folder.kind, EntryKind::Folder);
  EXPECT_EQ(folder.size, std::nullopt);
  EXPECT_EQ((*entries)[1].size, 10u);
  EXPECT_EQ((*entries)[1].id, "x1");
}

// fb now reports fa and itself as children: both appear as entries, but neither is fetched again,
// so only four requests are made in all.
TEST_F(FrameioTree, a_folder_reported_inside_itself_is_listed_once) {
  fake.folder("fb", Json::array({FakeFrameio::node("fa", "loop", true),
                                 FakeFrameio::node("fb", "self", true)}));
  auto entries = run_task(client::list_folder(client_for(fake), "A", true));
  ASSERT_TRUE(entries);
  EXPECT_EQ(paths(*entries), (std::vector<std::string>{"A/B", "A/B", "A/a.mov", "A/B/b2.mov",
                                                       "A/B/loop", "A/B/self"}));
  EXPECT_EQ(fake.count("GetShareAssets"), 4u);  // the walk, then fa, fb2, fb
}

TEST_F(FrameioTree, a_failing_page_fails_the_whole_listing) {
  // A GraphQL errors array with UNAUTHENTICATED fails the listing even though the status is 200.
  fake.reply("GetShareAssets", testing::Reply{200, R"({"errors":[{"code":"UNAUTHENTICATED"}]})"});
  auto entries = run_task(client::list_folder(client_for(fake), "", true));
  ASSERT_FALSE(entries);
  EXPECT_EQ(display_text(to_provider_error(entries.error())), "not authenticated");
}

}  // namespace
}  // namespace quarlane::frameio
