/*
 * Runs the sync_dir command end to end against a local HTTP server that answers like the Dropbox
 * file service, then checks four things: the run's JSON summary, its transfer-progress events, the
 * requests the server saw and what landed on disk. The fixture holds the remote side in two
 * fields: remote_files is what downloads return, and failing names the paths that answer 409.
 * remote() fills remote_files and gives the server the matching listing in one step. Most tests
 * sign in, shape the listing and the local folder, run, then compare. Cancel tests hold a handler
 * or a lock with a gate so the cancel lands at one chosen stage of the run.
 */
#include "watches/sync_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "support/eventually.h"
#include "support/gate.h"
#include "support/racer.h"
#include "support/test_runtime.h"
#include "watches/provider_world.h"

namespace quarlane::watches {
namespace {

namespace fs = std::filesystem;
using testing::dropbox_file;
using testing::dropbox_hash;
using testing::eventually;

// Joins gtest's fixture with ProviderWorld, which supplies sandbox, server, core and the event
// helpers used below. dest defaults to "dest" under the sandbox, and a test may reassign it before
// args() reads it.
struct SyncDirTest : ::testing::Test, testing::ProviderWorld {
  fs::path dest = sandbox / "dest";
  std::map<std::string, std::string> remote_files;  // remote path -> content
  // Matched by exact text, unlike the case-free lookup in remote_files: "/w/2.txt" would not fail
  // when "/W/2.txt" is listed here.
  std::set<std::string> failing;                    // remote paths whose download fails

  // The download handler uses the fields above, which go before the server would.
  ~SyncDirTest() override { server.stop(); }

  SyncDirTest() {
    // Serves each download as a ranged answer. It takes the inclusive byte range from the Range
    // header and returns that slice with status 206 and a Content-Range that carries the full
    // size. For example, asked "bytes=3-4" of "three", it sends "ee" with "bytes 3-4/5".
    server.handle(
        "POST", "/content/2/files/download",
        [this](const httplib::Request& req, httplib::Response& res) {
          // The body is already cut to the range, so clearing the parsed ranges keeps cpp-httplib
          // from cutting it a second time.
          const_cast<httplib::Request&>(req).ranges.clear();
          const auto path =
              Json::parse(req.get_header_value("Dropbox-API-Arg"))["path"].get<std::string>();
          unsigned long long a = 0, b = 0;
          // Both ends are inclusive: "bytes=0-2" gives a=0 and b=2, so three bytes.
          std::sscanf(req.get_header_value("Range").c_str(), "bytes=%llu-%llu", &a, &b);
          // The service finds a path without regard to case.
          const auto found = std::find_if(remote_files.begin(), remote_files.end(), [&](auto& f) {
            return testing::dropbox_lower(f.first) == testing::dropbox_lower(path);
          });
          // A path in failing is refused before the lookup even when it is listed, so the run sees
          // the same 409 not_found it gets for an unlisted path.
          if (failing.count(path) || found == remote_files.end()) {
            res.status = 409;
            res.set_content(R"({"error_summary":"path/not_found/.."})", "application/json");
            return;
          }
          const std::string& content = found->second;
          res.status = 206;
          res.set_header("Content-Range", "bytes " + std::to_string(a) + "-" + std::to_string(b) +
                                              "/" + std::to_string(content.size()));
          // substr clamps at the end of the content, so a range that runs past the last byte
          // returns only what exists.
          res.set_content(content.substr(a, b - a + 1), "application/octet-stream");
        });
  }

  // Lists `files` (remote path -> content) as the folder's answer, hashes included.
  void remote(const std::map<std::string, std::string>& files, Json extra = Json::array()) {
    // Replaces remote_files rather than merging into it. The extra entries (folders, deleted
    // entries) come first in the listing, and the files follow in the map's sorted path order.
    remote_files = files;
    Json entries = std::move(extra);
    for (const auto& [path, content] : files) {
      entries.push_back(dropbox_file(path, content.size(), dropbox_hash(content)));
    }
    listing(std::move(entries));
  }

  // Builds the sync_dir arguments: 3-byte chunks over 2 connections, so even "three" needs more
  // than one chunk, with verify on. archive_tpl names the copy kept of a replaced file, as
  // "changed-1.txt" shows in a later test.
  Json args(const std::string& remote_path, bool archive = false) {
    return {{"remotePath", remote_path},
            {"dest", dest.string()},
            {"subfolders", true},
            {"archive", archive},
            {"skipMetadata", true},
            {"options",
             {{"connections", 2},
              {"chunk_size", 3},
              {"verify", true},
              {"archive_tpl", "{name}-{ver}.{ext}"}}},
            {"provider", "dropbox"}};
  }

  std::string summary(const Json& call_args) {
    // Folds success and rejection into one string so each test compares a run's outcome with a
    // single EXPECT_EQ.
    const auto answer = core.call("sync_dir", call_args);
    return answer.ok ? answer.text : "rejected: " + answer.rejection();
  }

  // The messages of the files that failed, in order, from the `from`-th progress event on.
  std::vector<std::string> errors(std::size_t from = 0) {
    std::vector<std::string> out;
    // Events stay across runs in one test, so a caller passes the count seen before its run as
    // `from` to see only that run's failures.
    const auto texts = payloads("transfer-progress");
    for (std::size_t i = from; i < texts.size(); ++i) {
      const Json p = Json::parse(texts[i]);
      if (p["status"] == "error") out.push_back(p["message"].get<std::string>());
    }
    return out;
  }

  // Every file below `folder` (links not followed) with its content, by its path there.
  static std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> out;
    // With an error_code the iterator ends at once on a missing folder, so a folder that is not
    // there yields an empty map instead of throwing.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         it != fs::recursive_directory_iterator(); ++it) {
      // is_regular_file follows links, so the is_symlink test keeps a link to a file out of the
      // map.
      if (it->is_regular_file() && !it->is_symlink()) {
        out[fs::relative(it->path(), folder).string()] = testing::Sandbox::read(it->path());
      }
    }
    return out;
  }

  // Each event becomes "<status> <remote path>", such as "queued /W/changed.txt", in the order the
  // events were sent.
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& text : payloads("transfer-progress")) {
      const Json p = Json::parse(text);
      out.push_back(p["status"].get<std::string>() + " " + p["remote_path"].get<std::string>());
    }
    return out;
  }
};

// The listing holds only a folder entry. The run counts no file, sends no event and does not even
// create dest.
TEST_F(SyncDirTest, an_empty_remote_folder_copies_nothing_and_creates_nothing) {
  sign_in();
  remote({}, Json::array({testing::dropbox_folder("/W/empty")}));
  EXPECT_EQ(summary(args("/W")), R"({"total":0,"to_copy":0,"copied":0,"skipped":0,"failed":0})");
  EXPECT_TRUE(payloads("transfer-progress").empty());
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(SyncDirTest, entries_of_removed_files_are_no_file_and_leave_local_ones_alone) {
  // list_folder/continue reports files removed while the listing pages as DeletedMetadata
  // (".tag" "deleted", a name and paths, no size).
  sign_in();
  // A local file named like a deleted entry must survive, because a deleted entry only drops what
  // the listing gathered.
  sandbox.write("dest/gone.bin", std::string(3000, 'g'));
  remote({{"/X/kept.bin", "kept"}}, Json::array({{{".tag", "deleted"},
                                                  {"name", "gone.bin"},
                                                  {"path_display", "/X/gone.bin"},
                                                  {"path_lower", "/x/gone.bin"}},
                                                 {{".tag", "deleted"},
                                                  {"name", "never.bin"},
                                                  {"path_display", "/X/never.bin"},
                                                  {"path_lower", "/x/never.bin"}}}));
  // total is 1: neither deleted entry counts as a file.
  EXPECT_EQ(summary(args("/X")), R"({"total":1,"to_copy":1,"copied":1,"skipped":0,"failed":0})");
  EXPECT_EQ(testing::Sandbox::read(dest / "gone.bin"), std::string(3000, 'g'));
  EXPECT_FALSE(fs::exists(dest / "never.bin"));
  EXPECT_EQ(testing::Sandbox::read(dest / "kept.bin"), "kept");
}

// list_folder/continue also brings what changed while the listing paged, to be applied in
// order (list_folder: a FileMetadata replaces what is at its path; a DeletedMetadata removes
// what is at its path "and all its children").
TEST_F(SyncDirTest, changes_that_arrive_while_the_listing_pages_are_applied_before_the_run) {
  sign_in();
  const std::string old_a(1000, 'a');
  const std::string new_a(2000, 'b');
  remote_files = {{"/W/a.txt", new_a}, {"/W/keep.txt", "keep"}};
  const auto deleted = [](const std::string& path) {
    return Json{{".tag", "deleted"},
                {"name", path.substr(path.rfind('/') + 1)},
                {"path_display", path},
                {"path_lower", testing::dropbox_lower(path)}};
  };
  // The first page lists a.txt at its old size, keep.txt, gone.txt, the folder Old and a file
  // inside it, and says more follows.
  const Json first = {
      {"entries",
       {dropbox_file("/W/a.txt", old_a.size(), dropbox_hash(old_a)),
        dropbox_file("/W/keep.txt", 4, dropbox_hash("keep")),
        dropbox_file("/W/gone.txt", 4, dropbox_hash("gone")), testing::dropbox_folder("/W/Old"),
        dropbox_file("/W/Old/x.bin", 1, dropbox_hash("x"))}},
      {"cursor", "c1"},
      {"has_more", true}};
  // The second page brings a.txt's new size and hash and deletes gone.txt and the folder Old.
  const Json next = {{"entries",
                      {dropbox_file("/W/a.txt", new_a.size(), dropbox_hash(new_a)),
                       deleted("/W/gone.txt"), deleted("/W/Old")}},
                     {"cursor", "c2"},
                     {"has_more", false}};
  server.reply("POST", testing::kListFolderPath, {200, first.dump()});
  server.reply("POST", "/2/files/list_folder/continue", {200, next.dump()});
  // Two files remain: gone.txt is removed by its own entry and Old/x.bin by its folder's, and
  // a.txt's later entry replaces the first, so the 2000-byte content is fetched.
  EXPECT_EQ(summary(args("/W")), R"({"total":2,"to_copy":2,"copied":2,"skipped":0,"failed":0})");
  EXPECT_EQ(testing::Sandbox::read(dest / "a.txt"), new_a);
  EXPECT_EQ(testing::Sandbox::read(dest / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(dest / "gone.txt"));
  EXPECT_FALSE(fs::exists(dest / "Old"));
}

// No file system takes a name piece over 255 bytes: a file so named, or lying below a folder
// so named, is refused as an unsafe name without a request, and nothing is made for it.
TEST_F(SyncDirTest, a_name_piece_longer_than_a_file_system_takes_is_refused_without_a_request) {
  sign_in();
  const std::string long_name(300, 'n');
  // One file has a 300-byte name and one lies below a folder whose name is 301 bytes ("d" added);
  // only ok.txt has safe names.
  remote({{"/W/" + long_name, "x"}, {"/W/" + long_name + "d/in.bin", "y"}, {"/W/ok.txt", "ok"}},
         Json::array({testing::dropbox_folder("/W/" + long_name + "d")}));
  // Both refused files still count in total and to_copy, and then as failed.
  EXPECT_EQ(summary(args("/W")), R"({"total":3,"to_copy":3,"copied":1,"skipped":0,"failed":2})");
  std::vector<std::string> messages;
  for (const auto& text : payloads("transfer-progress")) {
    const Json p = Json::parse(text);
    if (p["status"] == "error") messages.push_back(p["message"].get<std::string>());
  }
  EXPECT_EQ(messages, (std::vector<std::string>(2, "i/o error: unsafe file name")));
  // Only ok.txt may be downloaded; the refused files never reach the server.
  for (const auto& request : server.requests()) {
    if (request.path.find("download") == std::string::npos) continue;
    EXPECT_EQ(Json::parse(request.header("Dropbox-API-Arg"))["path"], "/W/ok.txt");
  }
  std::vector<std::string> made;
  // The walk lists ok.txt alone, so no folder was made for the long folder name either.
  for (const auto& e : fs::recursive_directory_iterator(dest)) {
    made.push_back(e.path().lexically_relative(dest).string());
  }
  EXPECT_EQ(made, std::vector<std::string>{"ok.txt"});
}

TEST_F(SyncDirTest, every_file_of_one_remote_folder_lands_in_one_local_folder) {
  // path_display keeps the right case only in its last piece; the service compares paths
  // without regard to case.
  sign_in();
  // Three case spellings of one folder, with a subfolder listed under the lower-case spelling.
  remote({{"/Photos/a.jpg", "a"}, {"/photos/Sub/b.jpg", "b"}, {"/PHOTOS/c.jpg", "c"}},
         Json::array({testing::dropbox_folder("/photos/Sub")}));
  // All three land directly under dest, because each path's folder part matches "/Photos"
  // regardless of case.
  EXPECT_EQ(summary(args("/Photos")),
            R"({"total":3,"to_copy":3,"copied":3,"skipped":0,"failed":0})");
  EXPECT_EQ(testing::Sandbox::read(dest / "a.jpg"), "a");
  EXPECT_EQ(testing::Sandbox::read(dest / "Sub/b.jpg"), "b");
  EXPECT_EQ(testing::Sandbox::read(dest / "c.jpg"), "c");
  // No local folder is named after the other spellings.
  EXPECT_FALSE(fs::exists(dest / "photos"));
  EXPECT_FALSE(fs::exists(dest / "PHOTOS"));
}

TEST_F(SyncDirTest, new_and_changed_files_are_copied_and_equal_ones_skipped) {
  sign_in();
  sandbox.write("dest/same.txt", "same");
  sandbox.write("dest/changed.txt", "old!");  // same size, other content
  sandbox.write("dest/local-only.txt", "mine");
  remote({{"/W/same.txt", "same"}, {"/W/changed.txt", "new!"}, {"/W/a/b/deep.txt", "deep file"}});
  // Archive is on: changed.txt's old bytes move aside first. same.txt matches by hash and is
  // skipped, and local-only.txt is not listed, so it stays.
  EXPECT_EQ(summary(args("/W", true)),
            R"({"total":3,"to_copy":2,"copied":2,"skipped":1,"failed":0})");
  EXPECT_EQ(testing::Sandbox::read(dest / "changed.txt"), "new!");
  EXPECT_EQ(testing::Sandbox::read(dest / "changed-1.txt"), "old!") << "archived first";
  EXPECT_EQ(testing::Sandbox::read(dest / "a/b/deep.txt"), "deep file");
  EXPECT_EQ(testing::Sandbox::read(dest / "local-only.txt"), "mine");
  const auto seen = statuses();
  ASSERT_GE(seen.size(), 2u);
  // Queued events follow the listing order: "/W/a/b/deep.txt" sorts before "/W/changed.txt" in the
  // map that remote() walks.
  EXPECT_EQ(seen[0], "queued /W/a/b/deep.txt");
  EXPECT_EQ(seen[1], "queued /W/changed.txt");

  // After the first run all three listed files match; the archived copy is not listed, so it is
  // never counted.
  EXPECT_EQ(summary(args("/W")), R"({"total":3,"to_copy":0,"copied":0,"skipped":3,"failed":0})")
      << "a second run finds everything in sync";
}

TEST_F(SyncDirTest,
       a_changed_file_is_replaced_and_a_new_one_never_replaces_a_file_written_meanwhile) {
  sign_in();
  sandbox.write("dest/changed.txt", "old!");
  remote({{"/W/changed.txt", "new!"}, {"/W/new.txt", "fresh"}});
  // Another program writes new.txt into the folder while its download is under way.
  server.handle(
      "POST", "/content/2/files/download",
      [this](const httplib::Request& req, httplib::Response& res) {
        const auto path =
            Json::parse(req.get_header_value("Dropbox-API-Arg"))["path"].get<std::string>();
        if (path == "/W/new.txt") sandbox.write("dest/new.txt", "user's work");
        const std::string& content = remote_files.at(path);
        res.status = 206;
        res.set_header("Content-Range", "bytes 0-" + std::to_string(content.size() - 1) + "/" +
                                            std::to_string(content.size()));
        res.set_content(content, "application/octet-stream");
      });
  auto call_args = args("/W");
  // A 16-byte chunk holds each 4- or 5-byte file in one request, which suits a handler that always
  // sends the whole content.
  call_args["options"]["chunk_size"] = 16;
  // changed.txt existed before the run and was chosen to be replaced. new.txt appeared only during
  // its download, so it fails and the other program's bytes stay.
  EXPECT_EQ(summary(call_args), R"({"total":2,"to_copy":2,"copied":1,"skipped":0,"failed":1})");
  EXPECT_EQ(testing::Sandbox::read(dest / "changed.txt"), "new!");
  EXPECT_EQ(testing::Sandbox::read(dest / "new.txt"), "user's work");
  EXPECT_EQ(errors(), std::vector<std::string>{
                          "i/o error: destination already exists and was not chosen to be "
                          "replaced: " +
                          (dest / "new.txt").string()});
}

TEST_F(SyncDirTest, a_run_drops_the_cached_hashes_of_files_gone_from_its_folder) {
  sign_in();
  sandbox.write("dest/a.txt", "aaa");
  sandbox.write("dest/b.txt", "bbb");
  remote({{"/W/a.txt", "aaa"}, {"/W/b.txt", "bbb"}});
  EXPECT_EQ(summary(args("/W")), R"({"total":2,"to_copy":0,"copied":0,"skipped":2,"failed":0})");
  // cached_files() lists the local files whose hashes the first run stored; it needed both hashes
  // to skip both files.
  ASSERT_EQ(cached_files(), (std::set<std::string>{"dest/a.txt", "dest/b.txt"}));
  fs::remove(dest / "b.txt");  // gone on both sides: no run looks at it by name again
  // From now on the listing holds only a.txt, so b.txt is gone on both sides.
  listing_from_now({dropbox_file("/W/a.txt", 3, dropbox_hash("aaa"))});
  EXPECT_EQ(summary(args("/W")), R"({"total":1,"to_copy":0,"copied":0,"skipped":1,"failed":0})");
  // The second run drops b.txt's entry even though it never compares that file.
  EXPECT_EQ(cached_files(), std::set<std::string>{"dest/a.txt"});
}

TEST_F(SyncDirTest, two_failing_copies_of_five_are_counted_as_failed) {
  sign_in();
  failing = {"/W/2.txt", "/W/4.txt"};  // set before remote() hands the answers to the server
  remote({{"/W/1.txt", "one"},
          {"/W/2.txt", "two"},
          {"/W/3.txt", "three"},
          {"/W/4.txt", "four"},
          {"/W/5.txt", "five"}});
  // The two failing paths count as failed, and the other three are copied.
  EXPECT_EQ(summary(args("/W")), R"({"total":5,"to_copy":5,"copied":3,"skipped":0,"failed":2})");
  for (const std::string name : {"1.txt", "3.txt", "5.txt"})
    EXPECT_TRUE(fs::exists(dest / name)) << name;
  for (const std::string name : {"2.txt", "4.txt"}) EXPECT_FALSE(fs::exists(dest / name)) << name;
  int errors = 0;
  // rfind with position 0 is a prefix test: it counts only events whose status is "error".
  for (const auto& s : statuses()) errors += s.rfind("error ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(errors, 2);
}

TEST_F(SyncDirTest, a_cancel_during_the_listing_answers_the_run_at_once_with_nothing_counted) {
  sign_in();
  sandbox.write("dest/mine.txt", "mine");
  // The server answers the listing after the cancel, or holds it until the run has answered.
  for (const bool held : {false, true}) {
    // A fresh gate per pass, shared with the handler by shared_ptr so the handler can still hold
    // it after this pass moves on.
    auto gate = std::make_shared<testing::Gate>();
    server.handle("POST", testing::kListFolderPath,
                  [this, gate, held](const httplib::Request&, httplib::Response& res) {
                    if (held) {
                      gate->pass();
                    } else {
                      // Starting the cancel inside the handler makes it land before the listing
                      // answer leaves the server.
                      core.start("cancel_transfers", Json::object());
                    }
                    Json entries = Json::array({dropbox_file("/W/1.txt", 3, dropbox_hash("one"))});
                    res.set_content(
                        Json{{"entries", entries}, {"cursor", "c"}, {"has_more", false}}.dump(),
                        "application/json");
                  });
    const int run = core.start("sync_dir", args("/W"));
    if (held) {
      // The run is known to be waiting on the listing before the cancel is sent.
      ASSERT_TRUE(gate->wait_for_arrivals(1));
      core.start("cancel_transfers", Json::object());
    }
    const auto answer = core.wait(run);
    // The gate opens only after the run has answered, which proves the answer did not wait for the
    // listing.
    gate->open();
    // The listing names one file, yet both passes count zero, send no event and write nothing.
    EXPECT_EQ(answer.text, R"({"total":0,"to_copy":0,"copied":0,"skipped":0,"failed":0})") << held;
    EXPECT_TRUE(payloads("transfer-progress").empty()) << held;
    EXPECT_FALSE(fs::exists(dest / "1.txt")) << held;
  }
  // A local file that is not listed survives both cancelled runs.
  EXPECT_EQ(testing::Sandbox::read(dest / "mine.txt"), "mine");
}

TEST_F(SyncDirTest, a_cancel_during_the_comparison_stops_hashing_and_counts_no_file_as_copied) {
  sign_in();
  sandbox.write("dest/same.txt", "same");
  remote({{"/W/new.txt", "new"}, {"/W/same.txt", "same"}});
  // The comparison waits for the hash cache while the test holds it, past the listing: each
  // file asks the cache before its file is looked at.
  auto cache = testing::run_task([this]() -> Task<std::optional<engine::HashCache::Access>> {
    co_return co_await core.state().hash_cache.lock();
  }());
  const int run = core.start("sync_dir", args("/W"));
  // Both listed files are waiting on the cache, so the run is past the listing and inside the
  // comparison.
  EXPECT_TRUE(eventually([&] { return core.state().hash_cache.waiting() == 2; }));
  EXPECT_TRUE(core.call("cancel_transfers", Json::object()).ok);
  // Releasing the lock after the cancel lets the waiting comparisons resume and see the cancel.
  cache.reset();
  const auto answer = core.wait(run);
  // same.txt could not be hashed: it counts as changed, and the job passes over both.
  EXPECT_EQ(answer.text, R"({"total":2,"to_copy":2,"copied":0,"skipped":0,"failed":0})");
  // Both files are queued, but no download request follows, and same.txt's local bytes are
  // untouched.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"queued /W/new.txt", "queued /W/same.txt"}));
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.path.find("download"), std::string::npos) << request.path;
  }
  EXPECT_FALSE(fs::exists(dest / "new.txt"));
  EXPECT_EQ(testing::Sandbox::read(dest / "same.txt"), "same");
}

TEST_F(SyncDirTest, a_cancel_during_the_copy_counts_only_the_files_that_landed) {
  sign_in();
  remote({{"/W/1.txt", "one"}, {"/W/2.txt", "two"}});
  // 2.txt is asked for only once 1.txt is in place; the cancel comes before its answer.
  server.handle(
      "POST", "/content/2/files/download",
      [this](const httplib::Request& req, httplib::Response& res) {
        // Cleared so cpp-httplib sends this whole-file body as it stands.
        const_cast<httplib::Request&>(req).ranges.clear();
        const auto path =
            Json::parse(req.get_header_value("Dropbox-API-Arg"))["path"].get<std::string>();
        if (path == "/W/2.txt") {
          // Holding 2.txt's request until 1.txt is on disk orders the two files, so the cancel
          // falls between them.
          EXPECT_TRUE(eventually([&] { return fs::exists(dest / "1.txt"); }));
          core.start("cancel_transfers", Json::object());
        }
        const std::string& content = remote_files.at(path);
        res.status = 206;
        res.set_header("Content-Range", "bytes 0-" + std::to_string(content.size() - 1) + "/" +
                                            std::to_string(content.size()));
        res.set_content(content, "application/octet-stream");
      });
  // Only the file that landed counts as copied, and the cancelled 2.txt counts neither as copied
  // nor as failed.
  EXPECT_EQ(summary(args("/W")), R"({"total":2,"to_copy":2,"copied":1,"skipped":0,"failed":0})");
  EXPECT_EQ(testing::Sandbox::read(dest / "1.txt"), "one");
  EXPECT_FALSE(fs::exists(dest / "2.txt"));
}

TEST_F(SyncDirTest, a_cancel_while_the_session_is_refreshed_stops_the_run_and_no_later_one) {
  struct Case {
    std::string command;
    Json args;
    std::string answer;
  };
  // The same timing is checked for a folder run and for a single-item start_copy, each with its
  // expected answer on cancel.
  const std::vector<Case> cases = {
      {"sync_dir", args("/W"), R"({"total":0,"to_copy":0,"copied":0,"skipped":0,"failed":0})"},
      {"start_copy",
       {{"items", Json::array({{{"remote_path", "/W/1.txt"},
                                {"id", nullptr},
                                {"size", 3},
                                {"content_hash", nullptr},
                                {"dest_path", (dest / "1.txt").string()},
                                {"archive", false}}})},
        {"options", args("/W")["options"]},
        {"provider", "dropbox"}},
       "0"},
  };
  remote({{"/W/1.txt", "one"}, {"/W/2.txt", "two"}});
  (void)core.dispatcher().app().credentials.save("dropbox-refresh-token", "r");
  for (const auto& c : cases) {
    // An expired token: the run waits for its refresh, which the token endpoint holds until
    // the cancelled run has answered.
    auto refresh = std::make_shared<testing::Gate>();
    // The token endpoint records the arrival and holds the refresh there.
    server.handle(
        "POST", "/oauth2/token", [refresh](const httplib::Request&, httplib::Response& res) {
          refresh->pass();
          res.set_content(R"({"access_token":"fresh","expires_in":14400})", "application/json");
        });
    // Signs in with a time an hour back on the app's monotonic clock, so the run must refresh
    // before it lists or copies.
    testing::run_task(
        testing::sign_in_dropbox(core.state(), app.monotonic_clock() - std::chrono::hours(1)));
    // Counts earlier events so the check below sees only this case's events.
    const std::size_t seen = payloads("transfer-progress").size();
    const int id = core.start(c.command, c.args);
    ASSERT_TRUE(refresh->wait_for_arrivals(1)) << c.command;
    core.start("cancel_transfers", Json::object());
    const auto answer = core.wait(id);
    // The refresh is let through only after the cancelled run has answered.
    refresh->open();
    EXPECT_TRUE(answer.ok) << c.command << ": " << answer.text;
    EXPECT_EQ(answer.text, c.answer) << c.command;
    EXPECT_EQ(payloads("transfer-progress").size(), seen) << c.command;
    // The cancel stopped the run before it created dest.
    EXPECT_FALSE(fs::exists(dest)) << c.command;
  }
  // The cancels reached only the runs then waiting: the next one copies.
  EXPECT_EQ(summary(args("/W")), R"({"total":2,"to_copy":2,"copied":2,"skipped":0,"failed":0})");
  // Both files copy in this run, so neither cancel was kept for a run that started later.
  EXPECT_EQ(testing::Sandbox::read(dest / "2.txt"), "two");
}

TEST_F(SyncDirTest, remote_names_that_would_leave_the_folder_fail_without_touching_the_disk) {
  sign_in();
  // A deeper dest lets "../.." stay inside the sandbox, where the snapshot can see it.
  dest = sandbox / "deep/dest";
  sandbox.write("evil.txt", "old");
  // A partial file three hours old lies outside dest; the snapshot shows that the run's handling
  // of old partials does not touch it.
  const auto stale =
      sandbox.write("deep/stale.x.0.quarlane-part", "");  // an old partial outside dest
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(3));
  // An empty remote root with paths that climb out of dest; "/a//b.txt" holds an empty piece.
  remote({{"/ok.txt", "fine"}, {"/..", "dots"}, {"/../../evil.txt", "bad"}, {"/a//b.txt", "x"}});
  // Records every path in the sandbox outside dest and the app's data folder, with file contents,
  // so any write or removal elsewhere shows.
  auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(sandbox.path())) {
      if (e.path().string().rfind(dest.string(), 0) == 0 ||
          e.path().string().find("app-data") != std::string::npos)
        continue;
      files[e.path().string()] = e.is_regular_file() ? testing::Sandbox::read(e.path()) : "<dir>";
    }
    return files;
  };
  const auto before = snapshot();
  // "/.." and "/../../evil.txt" fail, while ok.txt and a/b.txt are copied.
  EXPECT_EQ(summary(args("")), R"({"total":4,"to_copy":4,"copied":2,"skipped":0,"failed":2})");
  EXPECT_EQ(snapshot(), before) << "nothing outside dest changed";
  EXPECT_EQ(testing::Sandbox::read(dest / "ok.txt"), "fine");
  EXPECT_EQ(testing::Sandbox::read(dest / "a/b.txt"), "x") << "an empty piece is dropped";
  // Every item is queued first, in the order listed; the refused ones fail right after.
  const auto seen = statuses();
  ASSERT_GE(seen.size(), 6u);
  // The map order puts "/.." before "/../../evil.txt" before "/a//b.txt" before "/ok.txt", and the
  // two refusals follow right after the queued events.
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 6),
            (std::vector<std::string>{"queued /..", "queued /../../evil.txt", "queued /a//b.txt",
                                      "queued /ok.txt", "error /..", "error /../../evil.txt"}));
  int errors = 0;
  for (const auto& text : payloads("transfer-progress")) {
    const Json p = Json::parse(text);
    if (p["status"] != "error") continue;
    ++errors;
    EXPECT_EQ(p["message"].get<std::string>().rfind("i/o error: ", 0), 0u) << text;
  }
  EXPECT_EQ(errors, 2);
  for (const auto& request : server.requests()) {
    if (request.path.find("download") == std::string::npos) continue;
    const auto path = Json::parse(request.header("Dropbox-API-Arg"))["path"].get<std::string>();
    // Only the two accepted paths are ever downloaded.
    EXPECT_TRUE(path == "/ok.txt" || path == "/a//b.txt") << path;
  }
}

TEST_F(SyncDirTest, files_land_below_dest_even_when_it_is_a_link_and_never_through_a_link_out) {
  sign_in();
  fs::create_directories(sandbox / "outside");
  fs::create_directories(sandbox / "real");
  // dest itself is a link to "real", so the run must accept a link as the chosen folder.
  fs::create_directory_symlink("real", dest);  // the chosen folder itself may be a link
  // A link inside the destination points outside the sandbox's "real" folder.
  fs::create_directory_symlink("../outside", sandbox / "real/Footage");
  remote({{"/W/Footage/evil.desktop", "evil"}, {"/W/ok.txt", "fine"}, {"/W/a/b.txt", "deep"}});
  // The file whose way passes the Footage link fails, and the other two land.
  EXPECT_EQ(summary(args("/W")), R"({"total":3,"to_copy":3,"copied":2,"skipped":0,"failed":1})");
  // Nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(sandbox / "outside"));
  EXPECT_EQ(testing::Sandbox::read(sandbox / "real/ok.txt"), "fine");
  EXPECT_EQ(testing::Sandbox::read(sandbox / "real/a/b.txt"), "deep");
  std::vector<std::string> errors;
  for (const auto& text : payloads("transfer-progress")) {
    const Json p = Json::parse(text);
    if (p["status"] == "error") errors.push_back(p["message"].get<std::string>());
  }
  // The message names the path as spelled through dest, not through "real".
  EXPECT_EQ(errors, std::vector<std::string>{
                        "i/o error: destination path leaves its folder through a link: " +
                        (dest / "Footage").string()});
}

TEST_F(SyncDirTest,
       a_folder_copy_writes_only_below_the_folder_the_user_chose_and_never_through_a_link) {
  struct Case {
    std::string what;
    std::string dest;    // below the sandbox; the chosen folder is "S"
    std::string link;    // below the sandbox, a link to the private folder; empty: none
    std::string answer;  // the summary, or the rejection; BOX for the sandbox
    std::string error;   // each file's message; BOX for the sandbox; empty: the files land
  };
  // Every case expects one of these two summaries, or a rejection.
  const std::string all_failed = R"({"total":2,"to_copy":2,"copied":0,"skipped":0,"failed":2})";
  const std::string all_copied = R"({"total":2,"to_copy":2,"copied":2,"skipped":0,"failed":0})";
  const std::vector<Case> cases = {
      {"the folder named for the remote one, a link to a private folder", "S/Photos", "S/Photos",
       all_failed, "i/o error: destination path leaves its folder through a link: BOX/S/Photos"},
      {"a link further up the way", "S/Trip/Photos", "S/Trip", all_failed,
       "i/o error: destination path leaves its folder through a link: BOX/S/Trip"},
      {"a way not made yet, made below the chosen folder", "S/New/Photos", "", all_copied, ""},
      {"the chosen folder itself", "S", "", all_copied, ""},
      {"a destination beside the chosen folder", "priv/Photos", "",
       "rejected: i/o error: destination folder is not below the chosen folder BOX/S: "
       "BOX/priv/Photos",
       ""},
      {"a destination that climbs out of the chosen folder", "S/../priv", "",
       "rejected: i/o error: destination folder is not below the chosen folder BOX/S: "
       "BOX/S/../priv",
       ""},
  };
  // Puts the sandbox path in place of each "BOX", so the table can give paths without knowing
  // where the sandbox lies.
  auto boxed = [&](std::string text) {
    for (auto at = text.find("BOX"); at != std::string::npos; at = text.find("BOX"))
      text.replace(at, 3, sandbox.path().string());
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh chosen folder and a fresh private folder holding a.jpg.
    fs::remove_all(sandbox / "S");
    fs::remove_all(sandbox / "priv");
    // Counts earlier events so errors(told) and the size check see only this case's events.
    const auto told = payloads("transfer-progress").size();
    sandbox.write("priv/a.jpg", "private a");
    fs::create_directories(sandbox / "S");
    if (!c.link.empty()) {
      fs::create_directories((sandbox / c.link).parent_path());
      // The link target is made relative to the link's folder, so "S/Trip" points to "../priv" and
      // "S/Photos" to "../../priv".
      fs::create_directory_symlink(fs::relative(sandbox / "priv", (sandbox / c.link).parent_path()),
                                   sandbox / c.link);
    }
    sign_in();
    remote_files = {{"/Photos/a.jpg", "new a"}, {"/Photos/b.jpg", "new b"}};
    listing_from_now({dropbox_file("/Photos/a.jpg", 5, dropbox_hash("new a")),
                      dropbox_file("/Photos/b.jpg", 5, dropbox_hash("new b"))});
    Json call_args = args("/Photos");
    call_args["dest"] = (sandbox / c.dest).string();
    // chosenFolder bounds every write; dest must lie below it.
    call_args["chosenFolder"] = (sandbox / "S").string();
    EXPECT_EQ(summary(call_args), boxed(c.answer));
    // In every case the private folder still holds only its own file.
    EXPECT_EQ(files_below(sandbox / "priv"),
              (std::map<std::string, std::string>{{"a.jpg", "private a"}}));
    // A summary picks which check applies: all copied means both files lie under dest, all failed
    // means each file failed with the case's message, and a rejection means no event was sent.
    if (c.answer == all_copied) {
      EXPECT_EQ(files_below(sandbox / c.dest),
                (std::map<std::string, std::string>{{"a.jpg", "new a"}, {"b.jpg", "new b"}}));
    } else if (c.answer == all_failed) {
      EXPECT_EQ(errors(told), std::vector<std::string>(2, boxed(c.error)));
      EXPECT_TRUE(files_below(sandbox / "S").empty());
    } else {
      EXPECT_EQ(payloads("transfer-progress").size(), told);
      EXPECT_TRUE(files_below(sandbox / "S").empty());
    }
  }
}

TEST_F(SyncDirTest,
       another_user_swapping_the_way_for_a_link_to_a_private_folder_gets_nothing_there) {
  sign_in();
  sandbox.write("priv/a.jpg", "private a");
  remote_files = {{"/Photos/a.jpg", "new a"}, {"/Photos/b.jpg", "new b"}};
  listing_from_now({dropbox_file("/Photos/a.jpg", 5, dropbox_hash("new a")),
                    dropbox_file("/Photos/b.jpg", 5, dropbox_hash("new b"))});
  // Swaps race the run, so one run proves little and the test repeats 30 times to give the race
  // more chances.
  constexpr int kRuns = 30;
  int written = 0;  // runs after which the private folder holds anything else
  for (int run = 0; run < kRuns; ++run) {
    const fs::path chosen = sandbox / ("S" + std::to_string(run));
    fs::create_directories(chosen / "Photos");
    // "Photos.alt" links to the private folder, ready to be swapped in for the real "Photos".
    fs::create_directory_symlink("../priv", chosen / "Photos.alt");
    // The racer keeps swapping the two names, so "Photos" is by turns a real folder and a link to
    // "priv" while the run writes.
    testing::Racer racer([&] { testing::swap_names(chosen / "Photos", chosen / "Photos.alt"); });
    Json call_args = args("/Photos");
    call_args["dest"] = (chosen / "Photos").string();
    call_args["chosenFolder"] = chosen.string();
    // The summary is not checked: refusals are expected, and only what reached the private folder
    // matters.
    summary(call_args);
    racer.stop();
    // A damaged private folder is counted and then rebuilt, so each run is judged on its own.
    if (files_below(sandbox / "priv") !=
        std::map<std::string, std::string>{{"a.jpg", "private a"}}) {
      ++written;
      fs::remove_all(sandbox / "priv");
      sandbox.write("priv/a.jpg", "private a");
    }
  }
  EXPECT_EQ(written, 0) << written << " of " << kRuns;
}

TEST_F(SyncDirTest, a_link_below_the_folder_is_never_followed_so_two_remote_files_never_share_one) {
  struct Case {
    std::string what;
    std::string target;  // of the link dest/b, planted before the run
    bool folder_a;       // dest/a exists before the run
    bool archive;
  };
  // The link dest/b always leads to dest/a, relative or absolute, sometimes dangling until the run
  // makes a, with and without archive.
  const std::vector<Case> cases = {
      {"a relative link to a sibling", "a", true, false},
      {"a relative link to a sibling, archive on", "a", true, true},
      {"a dangling link to a folder the run makes", "a", false, false},
      {"an absolute link to a sibling", "DEST/a", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest);
    const auto told = payloads("transfer-progress").size();
    fs::create_directories(dest);
    if (c.folder_a) fs::create_directories(dest / "a");
    std::string target = c.target;
    // "DEST" becomes dest's absolute path, giving an absolute link target.
    if (target.starts_with("DEST")) target.replace(0, 4, dest.string());
    fs::create_directory_symlink(target, dest / "b");
    sign_in();
    remote_files = {{"/W/a/x.bin", "from a"}, {"/W/b/x.bin", "from b"}};
    listing_from_now({dropbox_file("/W/a/x.bin", 6, dropbox_hash("from a")),
                      dropbox_file("/W/b/x.bin", 6, dropbox_hash("from b"))});
    // b's file fails in each case, because its way goes through the link.
    EXPECT_EQ(summary(args("/W", c.archive)),
              R"({"total":2,"to_copy":2,"copied":1,"skipped":0,"failed":1})");
    // Only a's file exists under dest, so b's bytes never reached a's folder through the link.
    EXPECT_EQ(files_below(dest), (std::map<std::string, std::string>{{"a/x.bin", "from a"}}));
    EXPECT_EQ(errors(told), std::vector<std::string>{
                                "i/o error: destination path leaves its folder through a link: " +
                                (dest / "b").string()});
  }
}

TEST_F(SyncDirTest,
       another_user_swapping_a_folder_for_a_link_to_its_sibling_never_gets_two_onto_one) {
  sign_in();
  remote_files = {{"/W/a/x.bin", "from a"}, {"/W/b/x.bin", "from b"}};
  listing_from_now({dropbox_file("/W/a/x.bin", 6, dropbox_hash("from a")),
                    dropbox_file("/W/b/x.bin", 6, dropbox_hash("from b"))});
  constexpr int kRuns = 30;
  int merged = 0;  // runs after which dest/a holds anything but a's file
  for (int run = 0; run < kRuns; ++run) {
    const fs::path here = sandbox / ("D" + std::to_string(run));
    fs::create_directories(here / "a");
    fs::create_directories(here / "b");
    // "b.alt" links to sibling "a" and is swapped with the real folder "b" while the run writes.
    fs::create_directory_symlink("a", here / "b.alt");
    testing::Racer racer([&] { testing::swap_names(here / "b", here / "b.alt"); });
    // Archive is on for odd runs, so both ways of replacing a file race the swap.
    Json call_args = args("/W", run % 2 == 1);
    call_args["dest"] = here.string();
    summary(call_args);
    racer.stop();
    const auto in_a = files_below(here / "a");
    // An empty "a" counts as fine, since a run whose files were refused wrote nothing; only
    // foreign content in "a" counts.
    if (!in_a.empty() && in_a != std::map<std::string, std::string>{{"x.bin", "from a"}}) ++merged;
  }
  EXPECT_EQ(merged, 0) << merged << " of " << kRuns;
}

TEST_F(SyncDirTest, two_remote_files_of_one_local_path_copy_the_first_listed_and_fail_the_other) {
  sign_in();
  // Two paths that map to one local file, as two Frame.io files of one name do.
  remote({{"/W//a.txt", "first"}, {"/W/a.txt", "second"}});
  EXPECT_EQ(summary(args("/W")), R"({"total":2,"to_copy":2,"copied":1,"skipped":0,"failed":1})");
  EXPECT_EQ(testing::Sandbox::read(dest / "a.txt"), "first");
  const auto seen = statuses();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3),
            (std::vector<std::string>{"queued /W//a.txt", "queued /W/a.txt", "error /W/a.txt"}));
  // The third event is the second path's failure, which follows both queued events.
  const Json failed = Json::parse(payloads("transfer-progress")[2]);
  EXPECT_EQ(failed["message"], "i/o error: another file of this copy has the same destination: " +
                                   (dest / "a.txt").string());
  for (const auto& request : server.requests()) {
    if (request.path.find("download") == std::string::npos) continue;
    // Only the first-listed path is downloaded; the duplicate is refused without a request.
    EXPECT_EQ(Json::parse(request.header("Dropbox-API-Arg"))["path"], "/W//a.txt");
  }
}

TEST_F(SyncDirTest, runs_over_an_unchanged_folder_with_two_files_of_one_local_path_copy_nothing) {
  struct Case {
    std::string what;
    std::string first, second;  // remote paths, in listing order
  };
  const std::vector<Case> cases = {
      {"two remote paths of one local path", "/W//a.txt", "/W/a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest);
    fs::create_directories(dest / "Sub");
    sign_in();
    // Two sizes, as two Frame.io files of one name may have; listed in this order.
    remote_files = {{c.first, std::string(40, 'f')}, {c.second, std::string(60, 's')}};
    listing_from_now({dropbox_file(c.first, 40, dropbox_hash(remote_files[c.first])),
                      dropbox_file(c.second, 60, dropbox_hash(remote_files[c.second]))});
    // Cutting "/W/" leaves "/a.txt", and relative_path() drops the leading slash, giving
    // dest/a.txt.
    const fs::path local = dest / fs::path(c.first.substr(3)).relative_path();
    // Run 0 copies the first path and fails the second. Later runs find the first in sync and skip
    // it, while the second still counts in to_copy and then fails.
    const std::vector<std::string> answers = {
        R"({"total":2,"to_copy":2,"copied":1,"skipped":0,"failed":1})",
        R"({"total":2,"to_copy":1,"copied":0,"skipped":1,"failed":1})",
        R"({"total":2,"to_copy":1,"copied":0,"skipped":1,"failed":1})"};
    for (std::size_t run = 0; run < answers.size(); ++run) {
      const auto asked = server.requests().size();
      const auto told = payloads("transfer-progress").size();
      // Archive is on, so a wrongful replacement would leave an archived copy for the count below
      // to find.
      EXPECT_EQ(summary(args("/W", true)), answers[run]) << "run " << run;
      // After every run the local file still holds the first path's 40 bytes.
      EXPECT_EQ(testing::Sandbox::read(local), std::string(40, 'f')) << "run " << run;
      const auto requests = server.requests();
      for (std::size_t i = asked; i < requests.size(); ++i) {
        const auto& request = requests[i];
        if (request.path.find("download") == std::string::npos) continue;
        EXPECT_EQ(Json::parse(request.header("Dropbox-API-Arg"))["path"], c.first);
      }
      std::vector<std::string> errors;
      const auto events = payloads("transfer-progress");
      for (std::size_t i = told; i < events.size(); ++i) {
        const Json p = Json::parse(events[i]);
        if (p["status"] == "error") {
          errors.push_back(p["remote_path"].get<std::string>() + ": " +
                           p["message"].get<std::string>());
        }
      }
      EXPECT_EQ(errors,
                std::vector<std::string>{
                    c.second + ": i/o error: another file of this copy has the same destination: " +
                    (dest / fs::path(c.second.substr(3)).relative_path()).string()})
          << "run " << run;
    }
    // Nothing was archived: the one file in the folder is the first's.
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      if (e.is_regular_file() && !e.is_symlink()) files.push_back(e.path());
    }
    // Exactly one regular file under dest: the duplicate never caused an archive copy.
    EXPECT_EQ(files.size(), 1u);
  }
}

TEST_F(SyncDirTest, of_two_files_of_one_local_path_the_one_it_matches_keeps_it_in_either_order) {
  sign_in();
  // Two paths that map to one local file, as two Frame.io files of one name do; the service
  // lists them in another order from one run to the next.
  const std::string a = "/W//a.txt", b = "/W/a.txt";
  remote_files = {{a, std::string(40, 'a')}, {b, std::string(40, 'b')}};
  const auto entry = [this](const std::string& path) {
    return dropbox_file(path, 40, dropbox_hash(remote_files[path]));
  };
  // The two paths swap their listing order on each run, as the service may list them.
  const std::vector<std::pair<std::string, std::string>> orders = {{a, b}, {b, a}, {a, b}, {b, a}};
  for (std::size_t run = 0; run < orders.size(); ++run) {
    const auto& [first, second] = orders[run];
    listing_from_now({entry(first), entry(second)});
    const auto asked = server.requests().size();
    const auto told = payloads("transfer-progress").size();
    // Only run 0 copies; after that the local file matches a by hash and is skipped whichever path
    // comes first.
    EXPECT_EQ(summary(args("/W", true)),
              run == 0 ? R"({"total":2,"to_copy":2,"copied":1,"skipped":0,"failed":1})"
                       : R"({"total":2,"to_copy":1,"copied":0,"skipped":1,"failed":1})")
        << "run " << run;
    // The local file keeps a's bytes across all four runs.
    EXPECT_EQ(testing::Sandbox::read(dest / "a.txt"), std::string(40, 'a')) << "run " << run;
    std::set<std::string> downloaded;
    const auto requests = server.requests();
    for (std::size_t i = asked; i < requests.size(); ++i) {
      if (requests[i].path.find("download") == std::string::npos) continue;
      downloaded.insert(
          Json::parse(requests[i].header("Dropbox-API-Arg"))["path"].get<std::string>());
    }
    EXPECT_EQ(downloaded, run == 0 ? std::set<std::string>{a} : std::set<std::string>{})
        << "run " << run;
    // The other one fails as a second file of that destination, whichever was listed first.
    std::vector<std::string> errors;
    const auto events = payloads("transfer-progress");
    for (std::size_t i = told; i < events.size(); ++i) {
      const Json p = Json::parse(events[i]);
      if (p["status"] == "error") errors.push_back(p["remote_path"].get<std::string>());
    }
    // b fails each time, even when listed first, because the local file already matches a's hash.
    EXPECT_EQ(errors, std::vector<std::string>{b}) << "run " << run;
    // A scan tells the same: the one the local file matches is in sync.
    Json scan = {{"remotePath", "/W"},   {"dest", dest.string()}, {"subfolders", true},
                 {"scanId", "s"},        {"quick", false},        {"skipMetadata", true},
                 {"provider", "dropbox"}};
    const auto scanned = core.call("watch_status", scan);
    ASSERT_TRUE(scanned.ok) << scanned.text;
    std::map<std::string, std::string> states;
    for (const auto& e : Json::parse(scanned.text))
      states[e["path"].get<std::string>()] = e["state"].get<std::string>();
    EXPECT_EQ(states, (std::map<std::string, std::string>{{a, "synced"}, {b, "duplicate"}}))
        << "run " << run;
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dest)) files.push_back(e.path());
  // The walk finds dest/a.txt alone, with no archived copy beside it.
  EXPECT_EQ(files, std::vector<fs::path>{dest / "a.txt"}) << "nothing was archived";
}

TEST_F(SyncDirTest, a_file_rewritten_with_its_size_and_time_kept_is_copied_again_by_the_next_run) {
  sign_in();
  remote({{"/W/a.txt", "aaa"}, {"/W/b.txt", "bbb"}});
  EXPECT_EQ(summary(args("/W")), R"({"total":2,"to_copy":2,"copied":2,"skipped":0,"failed":0})");
  EXPECT_EQ(summary(args("/W")), R"({"total":2,"to_copy":0,"copied":0,"skipped":2,"failed":0})");
  // As `cp -p` or a restore from a backup leaves it: other bytes, the old modification time.
  const auto was = fs::last_write_time(dest / "a.txt");
  // Waiting first puts the rewrite's change time past the one the earlier run saw, while size (3
  // bytes) and the restored modification time stay as they were.
  testing::Sandbox::wait_past_change_time(dest / "a.txt");
  sandbox.write("dest/a.txt", "AAA");
  fs::last_write_time(dest / "a.txt", was);
  // The next run notices the rewrite, rehashes a.txt and copies the remote "aaa" back.
  EXPECT_EQ(summary(args("/W")), R"({"total":2,"to_copy":1,"copied":1,"skipped":1,"failed":0})");
  EXPECT_EQ(testing::Sandbox::read(dest / "a.txt"), "aaa");
}

TEST_F(SyncDirTest, a_local_way_through_a_link_is_refused_in_the_copy_s_words_and_never_read) {
  // Below the folder the user chose, a file is compared only where the copy would write it:
  // a link on its way, or in its place, refuses it, whatever lies behind the link.
  struct Case {
    std::string what;
    std::string link, target;  // the link below dest, and what it names (empty: private/)
    std::string remote;        // the remote file whose way goes through it
    std::string words;         // the run's refusal, after "i/o error: "
  };
  // A copy of dest's path for building expected messages in the table.
  const fs::path d = dest;
  const std::string link_out = "destination path leaves its folder through a link: ";
  // Three links cut off the file's way, at dest's top level or one level down, and give the link
  // message; a link standing in the file's place gives the not-a-regular-file message.
  const std::vector<Case> cases = {
      {"a link out to a private folder", "sub", "", "/W/sub/secret.bin",
       link_out + (d / "sub").string()},
      {"a relative link out", "sub", "../private", "/W/sub/secret.bin",
       link_out + (d / "sub").string()},
      {"a link out further down", "deeper/sub", "../../private", "/W/deeper/sub/secret.bin",
       link_out + (d / "deeper/sub").string()},
      {"a link in the file's place", "secret.bin", "../private/secret.bin", "/W/secret.bin",
       "destination is not a regular file: " + (d / "secret.bin").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(sandbox / "private");
    fs::remove_all(dest);
    const auto secret = sandbox.write("private/secret.bin", "secret");
    fs::create_directories((dest / c.link).parent_path());
    // An empty target makes an absolute link to the private folder; the others are relative to the
    // link's folder.
    fs::create_symlink(c.target.empty() ? sandbox / "private" : fs::path(c.target), dest / c.link);
    sign_in();
    remote_files = {{c.remote, "secret"}};
    listing_from_now({dropbox_file(c.remote, 6, dropbox_hash("secret"))});
    const std::string words = "i/o error: " + c.words;
    Json scan = {{"remotePath", "/W"},   {"dest", dest.string()}, {"subfolders", true},
                 {"scanId", "s"},        {"quick", false},        {"skipMetadata", true},
                 {"provider", "dropbox"}};
    // The scan must refuse the file with the same words the copy uses, before any run.
    const auto scanned = core.call("watch_status", scan);
    ASSERT_TRUE(scanned.ok) << scanned.text;
    // dest_path is built by cutting "/W/" from the remote path, such as dest/sub/secret.bin.
    EXPECT_EQ(scanned.text, R"([{"path":")" + c.remote + R"(","name":"secret.bin","size":6,)" +
                                R"("state":"refused","dest_path":")" +
                                (dest / c.remote.substr(3)).string() + R"(","message":")" + words +
                                R"("}])");
    const auto told = payloads("transfer-progress").size();
    EXPECT_EQ(summary(args("/W")), R"({"total":1,"to_copy":1,"copied":0,"skipped":0,"failed":1})");
    std::vector<std::string> errors;
    const auto events = payloads("transfer-progress");
    for (std::size_t i = told; i < events.size(); ++i) {
      const Json p = Json::parse(events[i]);
      if (p["status"] == "error") errors.push_back(p["message"].get<std::string>());
    }
    EXPECT_EQ(errors, std::vector<std::string>{words});
    // The private file keeps its bytes and the link stays in place: the refusal neither wrote
    // through it nor removed it.
    EXPECT_EQ(testing::Sandbox::read(secret), "secret");
    EXPECT_TRUE(fs::is_symlink(dest / c.link));
    EXPECT_EQ(cached_files(), std::set<std::string>{}) << "nothing behind the link was hashed";
  }
}

TEST_F(SyncDirTest, a_remote_path_without_its_leading_slash_is_the_same_folder) {
  sign_in();
  remote({{"/W/a.txt", "aaa"}, {"/W/sub/b.txt", "bb"}});
  // "W" and "/W" name one remote folder and must produce the same local tree.
  for (const std::string remote_path : {"W", "/W"}) {
    fs::remove_all(dest);
    EXPECT_EQ(summary(args(remote_path)),
              R"({"total":2,"to_copy":2,"copied":2,"skipped":0,"failed":0})")
        << remote_path;
    EXPECT_EQ(testing::Sandbox::read(dest / "a.txt"), "aaa") << remote_path;
    EXPECT_EQ(testing::Sandbox::read(dest / "sub/b.txt"), "bb") << remote_path;
    // No extra "W" folder appears under dest for either spelling.
    EXPECT_FALSE(fs::exists(dest / "W")) << remote_path;
  }
}

TEST_F(SyncDirTest, a_relative_destination_is_refused_before_anything_is_asked_or_written) {
  sign_in();
  remote({{"/W/a.txt", "aaa"}});
  const auto asked = server.requests().size();
  Json call_args = args("/W");
  // A relative destination names no place until it is joined to a working directory, so it is
  // refused outright.
  call_args["dest"] = "quarlane-relative-sync";
  EXPECT_EQ(summary(call_args),
            "rejected: i/o error: destination path is not absolute: quarlane-relative-sync");
  // Rejected before the listing: not one request reached the server.
  EXPECT_EQ(server.requests().size(), asked);
  EXPECT_TRUE(payloads("transfer-progress").empty());
  // Checked against the test's working directory, where a relative path would have landed.
  EXPECT_FALSE(fs::exists("quarlane-relative-sync"));
}

TEST_F(SyncDirTest,
       no_session_or_a_failed_listing_rejects_and_a_cancel_before_a_run_never_reaches_it) {
  // A cancel with no run in flight succeeds and is not kept for a later run.
  EXPECT_TRUE(core.call("cancel_transfers", Json::object()).ok);
  // Without a session the run is rejected and sends no event.
  EXPECT_EQ(summary(args("/W")), "rejected: not authenticated");
  EXPECT_TRUE(payloads("transfer-progress").empty());
  sign_in();
  remote({{"/W/1.txt", "one"}});
  EXPECT_EQ(summary(args("/W")), R"({"total":1,"to_copy":1,"copied":1,"skipped":0,"failed":0})");
  EXPECT_EQ(testing::Sandbox::read(dest / "1.txt"), "one");
  const auto seen = payloads("transfer-progress").size();
  // The listing now fails with a server error.
  server.handle("POST", testing::kListFolderPath,
                [](const httplib::Request&, httplib::Response& res) {
                  res.status = 500;
                  res.set_content("boom", "text/plain");
                });
  // Any rejection text is accepted here; the check is only that a failed listing rejects the run.
  EXPECT_EQ(summary(args("/W")).rfind("rejected: ", 0), 0u);
  // The rejected run sent no event.
  EXPECT_EQ(payloads("transfer-progress").size(), seen);
}

}  // namespace
}  // namespace quarlane::watches
