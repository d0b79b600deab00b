#include "watches/watch_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_runtime.h"
#include "watches/provider_world.h"

namespace quarlane::watches {
namespace {

namespace fs = std::filesystem;
using testing::dropbox_file;
using testing::dropbox_hash;

Task<std::size_t> cache_size(engine::HashCache& cache) {
  auto entries = co_await cache.lock();
  co_return entries->size();
}

struct WatchStatusTest : ::testing::Test, testing::ProviderWorld {
  fs::path dest = sandbox / "dest";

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
    for (const auto& text : payloads("watch-scan")) {
      const Json message = Json::parse(text);
      if (message["kind"] == "file" && message["scanId"] == scan)
        messaged.push_back(message["state"].get<std::string>());
    }
    EXPECT_EQ(messaged, out) << "file messages and answer agree";
    return out;
  }
};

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
  EXPECT_EQ(
      Json::parse(answer.text)[3].dump(),
      R"({"dest_path":")" + d +
          R"(/day1/match.txt","name":"match.txt","path":"/W/day1/match.txt","size":5,"state":"synced"})");
  EXPECT_EQ(
      answer.text.substr(0, answer.text.find('}') + 1),
      R"([{"path":"/W/missing.txt","name":"missing.txt","size":5,"state":"new","dest_path":")" + d +
          R"(/missing.txt"})");
  const Json sent = Json::parse(server.requests().at(0).body);
  EXPECT_EQ(sent["path"], "/W");
  EXPECT_EQ(sent["recursive"], true);
}

TEST_F(WatchStatusTest, a_later_file_of_a_local_path_the_first_owns_is_a_duplicate_never_compared) {
  sign_in();
  sandbox.write("dest/Sub/a.txt", "first");
  fs::create_directory_symlink("Sub", dest / "Alias");
  listing({dropbox_file("/W/Sub/a.txt", 5, dropbox_hash("first")),
           dropbox_file("/W/Alias/a.txt", 6, dropbox_hash("second")),
           dropbox_file("/W/b.txt", 3, dropbox_hash("bbb")),
           dropbox_file("/W//Sub/a.txt", 5, dropbox_hash("other"))});
  const auto answer = core.call("watch_status", args("/W", false));
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(states(answer), (std::vector<std::string>{"synced", "duplicate", "new", "duplicate"}));
  // Only the first was hashed: the duplicates of other contents were never read.
  EXPECT_EQ(cached_files(), std::set<std::string>{"dest/Sub/a.txt"});
}

TEST_F(WatchStatusTest, quick_mode_and_junk_names_follow_the_flags) {
  sign_in();
  sandbox.write("dest/differ.txt", "hellO");
  sandbox.write("dest/.DS_Store", "abc");
  listing({dropbox_file("/W/differ.txt", 5, dropbox_hash("hello")),
           dropbox_file("/W/.DS_Store", 3, nullptr)});
  EXPECT_EQ(states(core.call("watch_status", args("/W", true, false))),
            (std::vector<std::string>{"synced", "synced"}));
}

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
  EXPECT_EQ(core.call("watch_status", relative).rejection(),
            "i/o error: destination path is not absolute: dest");
  EXPECT_TRUE(payloads("watch-scan").empty());
  for (const std::string remote_path : {"/W", "W"}) {
    const auto scanned = core.call("watch_status", args(remote_path, false, true, remote_path));
    ASSERT_TRUE(scanned.ok) << remote_path << ": " << scanned.text;
    EXPECT_EQ(states(scanned, remote_path), std::vector<std::string>{"synced"}) << remote_path;
    EXPECT_EQ(Json::parse(scanned.text)[0]["dest_path"], (dest / "a.txt").string()) << remote_path;
  }
}

TEST_F(WatchStatusTest, remote_names_that_would_leave_the_folder_are_new_and_never_looked_at) {
  sign_in();
  dest = sandbox / "deep/dest";
  sandbox.write("evil.txt", "hello");  // where "../../evil.txt" would land
  sandbox.write("deep/dest/ok.txt", "hello");
  listing({dropbox_file("/..", 5, dropbox_hash("hello")),
           dropbox_file("/../../evil.txt", 5, dropbox_hash("hello")),
           dropbox_file("/ok.txt", 5, dropbox_hash("hello"))});
  const auto answer = core.call("watch_status", args("", false));
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(states(answer), (std::vector<std::string>{"new", "new", "synced"}));
  EXPECT_EQ(testing::run_task(cache_size(core.state().hash_cache)), 1u) << "only ok.txt was hashed";
}

TEST_F(WatchStatusTest, a_second_scan_of_unchanged_files_takes_every_hash_from_the_cache) {
  sign_in();
  const auto file = sandbox.write("dest/a.bin", "hello");
  listing({dropbox_file("/W/a.bin", 5, dropbox_hash("hello"))});
  EXPECT_EQ(states(core.call("watch_status", args("/W", false))),
            std::vector<std::string>{"synced"});
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  sandbox.write("dest/a.bin", "HELLO");  // same size and second: only the cache can say synced
  const struct timespec times[2] = {before.st_mtim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(states(core.call("watch_status", args("/W", false, true, "s2")), "s2"),
            std::vector<std::string>{"synced"});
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
  ASSERT_TRUE(core.call("watch_status", args("/W", false)).ok);
  dest = sandbox / "elsewhere";
  listing_from_now({same("/W/deleted.txt")});
  ASSERT_TRUE(core.call("watch_status", args("/W", false)).ok);
  ASSERT_EQ(cached_files().size(), 5u);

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
  for (const auto& [subfolders, remaining] : scans) {
    Json call = args("/W", false);
    call["subfolders"] = subfolders;
    ASSERT_TRUE(core.call("watch_status", call).ok) << subfolders;
    EXPECT_EQ(cached_files(), remaining) << "subfolders " << subfolders;
  }
}

}  // namespace
}  // namespace quarlane::watches
