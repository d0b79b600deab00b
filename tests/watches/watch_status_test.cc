/*
 * Tests the watch_status call, which lists a remote folder, matches each remote file to a path
 * under the destination folder and gives it a state: new, changed, synced, duplicate or refused.
 * Each scan streams one list message, one file message per listed file in listing order and a done
 * message on the watch-scan event, and answers the same entries as a JSON array. The Dropbox tests
 * use the ProviderWorld fixture for the sandbox, fake server, core calls and local hash cache. The
 * last test builds its own Frame.io share to check refusals of names.
 */
#include "watches/watch_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "frameio/fake_frameio.h"
#include "support/test_runtime.h"
#include "watches/provider_world.h"

namespace quarlane::watches {
namespace {

namespace fs = std::filesystem;
using testing::dropbox_file;
using testing::dropbox_hash;

// Fixture joining gtest with ProviderWorld, whose sandbox, core, server, listing, payloads and
// cached_files the tests use directly.
struct WatchStatusTest : ::testing::Test, testing::ProviderWorld {
  // Tests may point this elsewhere before a call; args reads it each time it builds a call, so the
  // new folder takes effect.
  fs::path dest = sandbox / "dest";

  // Builds a Dropbox watch_status call that always scans subfolders; skip_metadata defaults to
  // true, which drops junk names such as .DS_Store from the scan.
  Json args(const std::string& remote, bool quick, bool skip_metadata = true,
            const std::string& scan = "s1") {
    return {{"remotePath", remote}, {"dest", dest.string()}, {"subfolders", true},
            {"scanId", scan},       {"quick", quick},        {"skipMetadata", skip_metadata},
            {"provider", "dropbox"}};
  }
  // The states of the answer, and checks that the file messages said the same in order.
  std::vector<std::string> states(const testing::Answer& answer, const std::string& scan = "s1") {
    std::vector<std::string> out;
    for (const auto& entry : Json::parse(answer.text))
      out.push_back(entry["state"].get<std::string>());
    std::vector<std::string> messaged;
    // Only file messages of this scan id are kept, so list and done messages and the messages of
    // earlier scans in the same test are skipped.
    for (const auto& text : payloads("watch-scan")) {
      const Json message = Json::parse(text);
      if (message["kind"] == "file" && message["scanId"] == scan)
        messaged.push_back(message["state"].get<std::string>());
    }
    EXPECT_EQ(messaged, out) << "file messages and answer agree";
    return out;
  }
};

// Expected states: missing.txt has no local copy (new); sized.txt is 5 bytes locally against 6
// remotely (changed); nohash.txt has no remote hash but the same size (synced); match.txt holds
// the same bytes (synced); differ.txt has the same size but other bytes (changed). The folder
// entry and .DS_Store appear in neither the list nor the answer.
TEST_F(WatchStatusTest, one_scan_streams_list_file_and_done_messages_and_answers_watch_entries) {
  sign_in();
  sandbox.write("dest/sized.txt", "12345");
  sandbox.write("dest/nohash.txt", "12345");
  sandbox.write("dest/day1/match.txt", "hello");
  sandbox.write("dest/differ.txt", "hellO");
  listing({dropbox_file("/W/missing.txt", 5, dropbox_hash("hello")),
           testing::dropbox_folder("/W/day1"),
           dropbox_file("/W/sized.txt", 6, dropbox_hash("123456")),
           dropbox_file("/W/.DS_Store", 3, nullptr), dropbox_file("/W/nohash.txt", 5, nullptr),
           dropbox_file("/W/day1/match.txt", 5, dropbox_hash("hello")),
           dropbox_file("/W/differ.txt", 5, dropbox_hash("hello"))});
  const auto answer = core.call("watch_status", args("/W", false));
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(states(answer),
            (std::vector<std::string>{"new", "changed", "synced", "synced", "changed"}));

  const std::string d = dest.string();
  EXPECT_EQ(
      payloads("watch-scan"),
      (std::vector<std::string>{
          R"({"files":[{"name":"missing.txt","path":"/W/missing.txt","size":5},)"
          R"({"name":"sized.txt","path":"/W/sized.txt","size":6},)"
          R"({"name":"nohash.txt","path":"/W/nohash.txt","size":5},)"
          R"({"name":"match.txt","path":"/W/day1/match.txt","size":5},)"
          R"({"name":"differ.txt","path":"/W/differ.txt","size":5}],"kind":"list","scanId":"s1"})",
          R"({"kind":"file","path":"/W/missing.txt","scanId":"s1","state":"new"})",
          R"({"kind":"file","path":"/W/sized.txt","scanId":"s1","state":"changed"})",
          R"({"kind":"file","path":"/W/nohash.txt","scanId":"s1","state":"synced"})",
          R"({"kind":"file","path":"/W/day1/match.txt","scanId":"s1","state":"synced"})",
          R"({"kind":"file","path":"/W/differ.txt","scanId":"s1","state":"changed"})",
          R"({"kind":"done","scanId":"s1"})"}));
  // Parsing and dumping sorts the keys, so this checks the values of the fourth entry, including
  // its dest_path under day1.
  EXPECT_EQ(
      Json::parse(answer.text)[3].dump(),
      R"({"dest_path":")" + d +
          R"(/day1/match.txt","name":"match.txt","path":"/W/day1/match.txt","size":5,"state":"synced"})");
  // The raw answer text, unlike the dump above, keeps the order path, name, size, state,
  // dest_path; this compares the first entry up to its closing brace.
  EXPECT_EQ(
      answer.text.substr(0, answer.text.find('}') + 1),
      R"([{"path":"/W/missing.txt","name":"missing.txt","size":5,"state":"new","dest_path":")" + d +
          R"(/missing.txt"})");
  // The listing request carries the remote path as given and asks for a recursive listing because
  // subfolders is true.
  const Json sent = Json::parse(server.requests().at(0).body);
  EXPECT_EQ(sent["path"], "/W");
  EXPECT_EQ(sent["recursive"], true);
}

// The doubled slash in /W//Sub/a.txt maps to the same local file as /W/Sub/a.txt, so the later
// entry is marked duplicate. b.txt has no local copy and is new.
TEST_F(WatchStatusTest, a_later_file_of_a_local_path_the_first_owns_is_a_duplicate_never_compared) {
  sign_in();
  sandbox.write("dest/Sub/a.txt", "first");
  listing({dropbox_file("/W/Sub/a.txt", 5, dropbox_hash("first")),
           dropbox_file("/W/b.txt", 3, dropbox_hash("bbb")),
           dropbox_file("/W//Sub/a.txt", 5, dropbox_hash("other"))});
  const auto answer = core.call("watch_status", args("/W", false));
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(states(answer), (std::vector<std::string>{"synced", "new", "duplicate"}));
  // Only the first was hashed: the duplicates of other contents were never read.
  EXPECT_EQ(cached_files(), std::set<std::string>{"dest/Sub/a.txt"});
}

// With quick set, differ.txt counts as synced although its bytes differ, so quick mode does not
// compare contents here. With skip_metadata false, .DS_Store is scanned and matches by size.
TEST_F(WatchStatusTest, quick_mode_and_junk_names_follow_the_flags) {
  sign_in();
  sandbox.write("dest/differ.txt", "hellO");
  sandbox.write("dest/.DS_Store", "abc");
  listing({dropbox_file("/W/differ.txt", 5, dropbox_hash("hello")),
           dropbox_file("/W/.DS_Store", 3, nullptr)});
  EXPECT_EQ(states(core.call("watch_status", args("/W", true, false))),
            (std::vector<std::string>{"synced", "synced"}));
}

// The first call is made before sign_in, so it fails for lack of a session. The listing endpoint
// then answers 500, and neither failure emits any watch-scan message.
TEST_F(WatchStatusTest, a_failing_session_or_listing_rejects_without_any_message) {
  const auto no_session = core.call("watch_status", args("/W", false));
  EXPECT_EQ(no_session.rejection(), "not authenticated");
  sign_in();
  server.reply("POST", testing::kListFolderPath, {500, "boom", {}, "text/plain"});
  const auto failed = core.call("watch_status", args("/W", false));
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.rejection(), "");
  EXPECT_TRUE(payloads("watch-scan").empty());
}

TEST_F(WatchStatusTest,
       a_relative_destination_or_a_remote_path_without_its_slash_is_read_by_one_rule) {
  sign_in();
  sandbox.write("dest/a.txt", "aaa");
  listing({dropbox_file("/W/a.txt", 3, dropbox_hash("aaa"))});
  Json relative = args("/W", false);
  relative["dest"] = "dest";
  // A relative dest is rejected before listing starts, so no scan messages are sent.
  EXPECT_EQ(core.call("watch_status", relative).rejection(),
            "i/o error: destination path is not absolute: dest");
  EXPECT_TRUE(payloads("watch-scan").empty());
  // "/W" and "W" must map /W/a.txt to the same dest/a.txt. Each run uses the remote path as its
  // scan id so states only reads that run's messages.
  for (const std::string remote_path : {"/W", "W"}) {
    const auto scanned = core.call("watch_status", args(remote_path, false, true, remote_path));
    ASSERT_TRUE(scanned.ok) << remote_path << ": " << scanned.text;
    EXPECT_EQ(states(scanned, remote_path), std::vector<std::string>{"synced"}) << remote_path;
    EXPECT_EQ(Json::parse(scanned.text)[0]["dest_path"], (dest / "a.txt").string()) << remote_path;
  }
}

TEST_F(WatchStatusTest,
       files_the_run_refuses_by_their_names_are_refused_with_its_words_and_never_looked_at) {
  sign_in();
  // The destination sits two levels down so that "../../evil.txt" would land on a real file in the
  // sandbox root.
  dest = sandbox / "deep/dest";
  sandbox.write("evil.txt", "hello");  // where "../../evil.txt" would land
  sandbox.write("deep/dest/ok.txt", "hello");
  sandbox.write("deep/dest/back\\slash.txt", "hello");
  sandbox.write("deep/dest/clip.quarlane-part", "hello");
  listing({dropbox_file("/..", 5, dropbox_hash("hello")),
           dropbox_file("/../../evil.txt", 5, dropbox_hash("hello")),
           dropbox_file("/back\\slash.txt", 5, dropbox_hash("hello")),
           dropbox_file("/clip.quarlane-part", 5, dropbox_hash("hello")),
           dropbox_file("/ok.txt", 5, dropbox_hash("hello"))});
  // An empty remote path scans the root, so the listed paths map directly under dest.
  const auto answer = core.call("watch_status", args("", false));
  ASSERT_TRUE(answer.ok) << answer.text;
  const std::string d = dest.string();
  // The two unsafe names and the path escaping dest are refused with an empty dest_path. The
  // .quarlane-part file is refused only after mapping, so its dest_path is filled in.
  EXPECT_EQ(
      answer.text,
      R"([{"path":"/..","name":"..","size":5,"state":"refused","dest_path":"",)"
      R"("message":"i/o error: unsafe file name"},)"
      R"({"path":"/../../evil.txt","name":"evil.txt","size":5,"state":"refused","dest_path":"",)"
      R"("message":"i/o error: remote path does not map to a file under the destination folder: /../../evil.txt"},)"
      R"({"path":"/back\\slash.txt","name":"back\\slash.txt","size":5,"state":"refused","dest_path":"",)"
      R"("message":"i/o error: unsafe file name"},)"
      R"({"path":"/clip.quarlane-part","name":"clip.quarlane-part","size":5,"state":"refused","dest_path":")" +
          d +
          R"(/clip.quarlane-part","message":"i/o error: destination name ends with .quarlane-part: )" +
          d +
          R"(/clip.quarlane-part"},)"
          R"({"path":"/ok.txt","name":"ok.txt","size":5,"state":"synced","dest_path":")" +
          d + R"(/ok.txt"}])");
  const auto messages = payloads("watch-scan");
  // Seven messages: the list message, one file message per each of the five entries, and done.
  ASSERT_EQ(messages.size(), 7u);
  EXPECT_EQ(
      messages[1],
      R"({"kind":"file","message":"i/o error: unsafe file name","path":"/..","scanId":"s1","state":"refused"})");
  EXPECT_EQ(messages[5], R"({"kind":"file","path":"/ok.txt","scanId":"s1","state":"synced"})");
  // No refused file was hashed, even the local ones such as evil.txt and back\slash.txt.
  EXPECT_EQ(cached_files(), std::set<std::string>{"deep/dest/ok.txt"}) << "only ok.txt was hashed";
}

TEST_F(WatchStatusTest, a_file_rewritten_or_replaced_with_its_size_and_time_kept_is_hashed_again) {
  sign_in();
  // Each file is "hello" or "world" at the first scan; the remote holds "hello" for each.
  struct Case {
    std::string name;
    std::string first;
    std::function<void(const fs::path&)> change;  // what happens to the file between scans
    std::string state;                            // at the second scan
  };
  // Records the modification time, waits until a change would be seen as newer, applies the change
  // and puts the old time back, so size and modification time match the first scan.
  const auto keep_time = [](const fs::path& file, const std::function<void()>& change) {
    const auto was = fs::last_write_time(file);
    testing::Sandbox::wait_past_change_time(file);
    change();
    fs::last_write_time(file, was);
  };
  const std::vector<Case> cases = {
      {"unchanged.bin", "hello", [](const fs::path&) {}, "synced"},
      {"rewritten.bin", "hello",
       [&](const fs::path& file) {
         keep_time(file, [&] { sandbox.write("dest/rewritten.bin", "world"); });
       },
       "changed"},
      {"rewritten-back.bin", "world",
       [&](const fs::path& file) {
         keep_time(file, [&] { sandbox.write("dest/rewritten-back.bin", "hello"); });
       },
       "synced"},
      {"linked-over.bin", "hello",
       [&](const fs::path& file) {
         // A same-size neighbour of the same modification time takes the name.
         const auto neighbour = sandbox.write("neighbour.bin", "world");
         // The neighbour gets the same size and modification time. It is hard-linked into dest and
         // renamed over the file, so the name now points at another file whose bytes differ.
         fs::last_write_time(neighbour, fs::last_write_time(file));
         fs::create_hard_link(neighbour, sandbox / "dest/link.tmp");
         fs::rename(sandbox / "dest/link.tmp", file);
       },
       "changed"},
  };
  Json entries = Json::array();
  for (const auto& c : cases) {
    sandbox.write("dest/" + c.name, c.first);
    entries.push_back(dropbox_file("/W/" + c.name, 5, dropbox_hash("hello")));
  }
  // Set once for all three scans below.
  listing_from_now(entries);
  std::vector<std::string> first, second;
  // At the first scan a file is synced only if it holds "hello", the remote's content.
  for (const auto& c : cases) first.push_back(c.first == "hello" ? "synced" : "changed");
  EXPECT_EQ(states(core.call("watch_status", args("/W", false))), first);
  for (const auto& c : cases) c.change(dest / c.name);
  for (const auto& c : cases) second.push_back(c.state);
  // Rewritten files with kept size and time must still be rehashed: rewritten.bin and
  // linked-over.bin become changed, and rewritten-back.bin becomes synced.
  EXPECT_EQ(states(core.call("watch_status", args("/W", false, true, "s2")), "s2"), second);
  // The cache still answers for a file left alone: a marked entry is taken as it stands.
  testing::run_task([this]() -> Task<void> {
    // The cache is reached through an awaited lock inside a task run to completion. Keys end with
    // the local file path, which is how unchanged.bin's entry is found.
    auto entries = co_await core.state().hash_cache.lock();
    for (auto& [key, entry] : *entries) {
      if (key.ends_with("/unchanged.bin")) entry.hash = "marked";
    }
  }());
  // unchanged.bin is the first case, so index 0 is its state.
  EXPECT_EQ(states(core.call("watch_status", args("/W", false, true, "s3")), "s3")[0], "changed");
}

TEST_F(WatchStatusTest, a_scan_drops_the_cached_hashes_of_files_gone_from_the_folder_it_looks_at) {
  sign_in();
  const auto same = [](const std::string& path) {
    return dropbox_file(path, 5, dropbox_hash("hello"));
  };
  for (const std::string file : {"kept.txt", "deleted.txt", "unlisted.txt", "sub/deleted.txt"}) {
    sandbox.write("dest/" + file, "hello");
  }
  sandbox.write("elsewhere/deleted.txt", "hello");
  listing_from_now({same("/W/kept.txt"), same("/W/deleted.txt"), same("/W/unlisted.txt"),
                    same("/W/sub/deleted.txt")});
  // The first scan hashes all four files under dest.
  ASSERT_TRUE(core.call("watch_status", args("/W", false)).ok);
  // A second scan into another folder hashes elsewhere/deleted.txt, making five cached files.
  dest = sandbox / "elsewhere";
  listing_from_now({same("/W/deleted.txt")});
  ASSERT_TRUE(core.call("watch_status", args("/W", false)).ok);
  ASSERT_EQ(cached_files().size(), 5u);

  // All three files are removed, so both scans below see them as gone.
  for (const std::string file :
       {"dest/deleted.txt", "dest/sub/deleted.txt", "elsewhere/deleted.txt"}) {
    fs::remove(sandbox / file);
  }
  dest = sandbox / "dest";
  listing_from_now({same("/W/kept.txt"), same("/W/deleted.txt")});
  // (subfolders, files whose hashes remain): a scan of the folder alone leaves its
  // subfolders' files be; the whole tree's scan drops them too. Files that exist stay,
  // listed or not, and so does what another folder's scan hashed.
  const std::pair<bool, std::set<std::string>> scans[] = {
      {false,
       {"dest/kept.txt", "dest/unlisted.txt", "dest/sub/deleted.txt", "elsewhere/deleted.txt"}},
      {true, {"dest/kept.txt", "dest/unlisted.txt", "elsewhere/deleted.txt"}},
  };
  // The cache is compared after each scan in turn, and the second scan also covers subfolders.
  for (const auto& [subfolders, remaining] : scans) {
    Json call = args("/W", false);
    call["subfolders"] = subfolders;
    ASSERT_TRUE(core.call("watch_status", call).ok) << subfolders;
    EXPECT_EQ(cached_files(), remaining) << "subfolders " << subfolders;
  }
}

// Frame.io names are free text: a scan shows the files the run refuses by their names as
// refused, with no local path and the run's own words, never as new files outside the folder.
TEST(FrameioWatchStatus, names_that_are_not_one_plain_piece_are_refused_as_the_run_refuses_them) {
  // A fake Frame.io share whose root holds a folder named "x/y" and four assets, and whose folder
  // f1 holds in.mov.
  testing::FakeFrameio fake;
  fake.set_reply("GetShareForShareReview",
                 {200, R"({"data":{"share":{"id":"x","name":"Dailies"}}})"});
  using testing::FakeFrameio;
  fake.folder("", Json::array({FakeFrameio::node("f1", "x/y", true),
                               FakeFrameio::node("a1", "../evil.mov", false, 5),
                               FakeFrameio::node("a2", "a/b.mov", false, 5),
                               FakeFrameio::node("a3", "..", false, 5),
                               FakeFrameio::node("a4", "ok.mov", false, 5)}));
  fake.folder("f1", Json::array({FakeFrameio::node("a5", "in.mov", false, 5)}));
  testing::Sandbox sandbox;
  testing::EventRecorder events;
  auto app = testing::test_app(events, sandbox / "app");
  // The GraphQL endpoint is redirected to the fake before the share is added.
  app.endpoints.set(platform::kFrameioGraphqlUrl, fake.graphql_url());
  testing::CoreCalls core(app);
  // The share must be added before a frameio scan can be made.
  ASSERT_TRUE(core.call("frameio_add_share", {{"link", "f.example/share/abc"}}).ok);
  sandbox.write("share/dest/ok.mov", "12345");
  sandbox.write("share/evil.mov", "12345");  // where "../evil.mov" would be looked for
  const std::string dest = (sandbox / "share/dest").string();
  const Json scan = {{"remotePath", ""},     {"dest", dest},   {"subfolders", true},
                     {"scanId", "f"},        {"quick", false}, {"skipMetadata", false},
                     {"provider", "frameio"}};
  const auto answer = core.call("watch_status", scan);
  ASSERT_TRUE(answer.ok) << answer.text;
  const std::string unsafe =
      R"("state":"refused","dest_path":"","message":"i/o error: unsafe file name"})";
  // Names containing a slash or "..", and in.mov because it sits in the folder "x/y", are refused
  // as unsafe with no dest_path. Only ok.mov matches a 5-byte local file and is synced. Root
  // entries come before the entries of the folder.
  EXPECT_EQ(answer.text,
            R"([{"path":"/../evil.mov","name":"evil.mov","size":5,)" + unsafe +
                R"(,{"path":"/a/b.mov","name":"b.mov","size":5,)" + unsafe +
                R"(,{"path":"/..","name":"..","size":5,)" + unsafe +
                R"(,{"path":"/ok.mov","name":"ok.mov","size":5,"state":"synced","dest_path":")" +
                dest + R"(/ok.mov"},{"path":"/x/y/in.mov","name":"in.mov","size":5,)" + unsafe +
                "]");
}

}  // namespace
}  // namespace quarlane::watches
