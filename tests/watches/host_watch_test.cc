// The watch commands end to end through the headless host: one host process per step, its
// input a file of JSON lines, its output read back line by line; Dropbox on a loopback fake.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "watches/provider_world.h"

namespace quarlane {
namespace {

namespace fs = std::filesystem;
using testing::dropbox_file;
using testing::dropbox_hash;

// Each test gets a fresh sandbox and fake server; the fixture gives the token and current-account
// endpoints canned replies that every host run in the test can use.
struct HostWatchTest : ::testing::Test {
  testing::Sandbox sandbox;
  testing::FakeServer server;

  HostWatchTest() {
    server.reply("POST", "/oauth2/token", {200, R"({"access_token":"t","expires_in":14400})"});
    server.reply("POST", "/2/users/get_current_account",
                 {200, R"({"account_id":"a","email":"e","name":{"display_name":"d"},)"
                       R"("root_info":{"root_namespace_id":"1"}})"});
  }

  // Runs one host over `calls` and returns its output lines; its standard error goes to
  // err.txt. A host that hangs is ended after a minute.
  std::vector<std::string> host(const std::vector<Json>& calls) {
    std::vector<std::string> lines;
    for (const auto& call : calls) lines.push_back(call.dump());
    return host_lines(lines);
  }

  // The same over call lines written out as text.
  std::vector<std::string> host_lines(const std::vector<std::string>& calls) {
    // The input stream closes at the end of this block, before the host starts, so the file the
    // host reads is complete.
    const fs::path in = sandbox / "in.jsonl", out = sandbox / "out.jsonl";
    {
      std::ofstream input(in);
      for (const auto& call : calls) input << call << "\n";
    }
    // timeout ends a host that hangs; each --base points one Dropbox endpoint at the fake server,
    // and standard input, output and error go to files in the sandbox.
    const std::string command =
        "timeout 60 " + std::string(QUARLANE_CORE_HOST) + " --app-data '" +
        (sandbox / "app").string() + "' --base DROPBOX_API_BASE=" + server.origin() +
        "/2 --base DROPBOX_CONTENT_BASE=" + server.origin() +
        "/content/2 --base DROPBOX_TOKEN_URL=" + server.origin() +
        "/oauth2/token --refresh-token dropbox=r < '" + in.string() + "' > '" + out.string() +
        "' 2>'" + (sandbox / "err.txt").string() + "'";
    // A nonzero exit or a timeout only fails this expectation; the output lines written so far are
    // still read and returned.
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream output(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(output, line);) lines.push_back(line);
    return lines;
  }
};

// Each host call is its own process, so the steps share state only through app/watch_dirs.json.
TEST_F(HostWatchTest, the_watch_list_round_trips_byte_for_byte) {
  const Json dirs = Json::parse(R"([{"id":"w1","dest":"/d","subfolders":true,"archive":false}])");
  // With no saved file yet, loading answers an empty list.
  EXPECT_EQ(host({{{"id", 1}, {"cmd", "load_watch_dirs"}, {"args", Json::object()}}}),
            std::vector<std::string>{R"({"id":1,"ok":[]})"});
  EXPECT_EQ(host({{{"id", 2}, {"cmd", "save_watch_dirs"}, {"args", {{"dirs", dirs}}}}}),
            std::vector<std::string>{R"({"id":2,"ok":null})"});
  const std::string saved = testing::Sandbox::read(sandbox / "app/watch_dirs.json");
  // The saved text has its keys in sorted order rather than the order given, two-space indentation
  // and no trailing newline.
  EXPECT_EQ(saved,
            "[\n  {\n    \"archive\": false,\n    \"dest\": \"/d\",\n    \"id\": \"w1\",\n"
            "    \"subfolders\": true\n  }\n]");
  EXPECT_EQ(host({{{"id", 3}, {"cmd", "load_watch_dirs"}, {"args", Json::object()}}}),
            std::vector<std::string>{
                R"({"id":3,"ok":[{"archive":false,"dest":"/d","id":"w1","subfolders":true}]})"});
  // Saving the parsed saved text must write the same bytes again: this is the byte-for-byte round
  // trip.
  EXPECT_EQ(
      host({{{"id", 4}, {"cmd", "save_watch_dirs"}, {"args", {{"dirs", Json::parse(saved)}}}}}),
      std::vector<std::string>{R"({"id":4,"ok":null})"});
  EXPECT_EQ(testing::Sandbox::read(sandbox / "app/watch_dirs.json"), saved);
  sandbox.write("app/watch_dirs.json", "\xEF\xBB\xBF[]");
  EXPECT_EQ(host({{{"id", 5}, {"cmd", "load_watch_dirs"}, {"args", Json::object()}}}),
            std::vector<std::string>{R"({"id":5,"err":"expected value at line 1 column 1"})"});
}

TEST_F(HostWatchTest, a_watch_list_nested_100000_levels_deep_is_refused_and_nothing_is_written) {
  // 100,000 nested brackets: the refusal is expected with a null id, and the host still answers
  // the following load line, which finds no saved list.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(
      host_lines({R"({"id":1,"cmd":"save_watch_dirs","args":{"dirs":)" + deep + "}}",
                  R"({"id":2,"cmd":"load_watch_dirs","args":{}})"}),
      (std::vector<std::string>{R"({"id":null,"err":"bad request line: JSON nested too deeply"})",
                                R"({"id":2,"ok":[]})"}));
  EXPECT_FALSE(fs::exists(sandbox / "app/watch_dirs.json"));
}

TEST_F(HostWatchTest, list_local_and_a_watch_scan_answer_through_the_host) {
  sandbox.write("tree/b.txt", "12");
  // Only the folder and b.txt are expected in the listing, so this .quarlane-part file is left
  // out.
  sandbox.write("tree/a.txt.0.quarlane-part", "");
  fs::create_directory(sandbox / "tree/Sub");
  const std::string tree = (sandbox / "tree").string();
  const auto listed = host({{{"id", 1}, {"cmd", "list_local"}, {"args", {{"path", tree}}}}});
  ASSERT_EQ(listed.size(), 1u);
  const Json answer = Json::parse(listed[0])["ok"];
  ASSERT_EQ(answer.size(), 2u) << listed[0];
  EXPECT_EQ(answer[0]["name"], "Sub");
  EXPECT_EQ(answer[1]["path"], tree + "/b.txt");

  // Against the local tree, b.txt matches in size and in the content hash of "12", so it is
  // expected as synced; c.txt has no local copy and is expected as new.
  server.reply("POST", testing::kListFolderPath,
               {200, Json{{"entries",
                           {dropbox_file("/W/b.txt", 2, dropbox_hash("12")),
                            dropbox_file("/W/c.txt", 1, dropbox_hash("x"))}},
                          {"cursor", "c"},
                          {"has_more", false}}
                         .dump()});
  // quick false with skipMetadata true asks for a full scan, and scanId k tags every watch-scan
  // event of this run.
  const Json args = {{"remotePath", "/W"},   {"dest", tree},   {"subfolders", false},
                     {"scanId", "k"},        {"quick", false}, {"skipMetadata", true},
                     {"provider", "dropbox"}};
  auto lines = host({{{"id", 2}, {"cmd", "watch_status"}, {"args", args}}});
  // Events and the answer may come out in any order, so the lines are sorted; by byte order the
  // {"event" lines then come before the {"id" line.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          R"({"event":"watch-scan","payload":{"files":[{"name":"b.txt","path":"/W/b.txt","size":2},{"name":"c.txt","path":"/W/c.txt","size":1}],"kind":"list","scanId":"k"}})",
          R"({"event":"watch-scan","payload":{"kind":"done","scanId":"k"}})",
          R"({"event":"watch-scan","payload":{"kind":"file","path":"/W/b.txt","scanId":"k","state":"synced"}})",
          R"({"event":"watch-scan","payload":{"kind":"file","path":"/W/c.txt","scanId":"k","state":"new"}})",
          R"({"id":2,"ok":[{"path":"/W/b.txt","name":"b.txt","size":2,"state":"synced","dest_path":")" +
              tree +
              R"(/b.txt"},{"path":"/W/c.txt","name":"c.txt","size":1,"state":"new","dest_path":")" +
              tree + R"(/c.txt"}]})"}));
}

TEST_F(HostWatchTest, a_sync_queues_every_file_first_then_fails_the_ones_it_cannot_place) {
  // The fake serves each download by the exact path in the Dropbox-API-Arg header, so
  // /W/./b//c.txt has to be requested exactly as listed.
  const std::map<std::string, std::string> remote = {{"/W/a.txt", "aaa"}, {"/W/./b//c.txt", "ccc"}};
  server.handle(
      "POST", "/content/2/files/download",
      [remote](const httplib::Request& req, httplib::Response& res) {
        const_cast<httplib::Request&>(req).ranges.clear();
        const auto path =
            Json::parse(req.get_header_value("Dropbox-API-Arg"))["path"].get<std::string>();
        res.status = 206;
        res.set_header("Content-Range",
                       "bytes 0-" + std::to_string(remote.at(path).size() - 1) + "/*");
        res.set_content(remote.at(path), "application/octet-stream");
      });
  // Five entries: a plain file; one that climbs out with ..; one whose . and // segments map it to
  // b/c.txt; one ending in .quarlane-part; and one with a backslash in its name.
  const Json listed = {dropbox_file("/W/a.txt", 3, dropbox_hash("aaa")),
                       dropbox_file("/W/../up.txt", 3, dropbox_hash("up!")),
                       dropbox_file("/W/./b//c.txt", 3, dropbox_hash("ccc")),
                       dropbox_file("/W/clip.quarlane-part", 3, dropbox_hash("prt")),
                       dropbox_file("/W/back\\slash.txt", 3, dropbox_hash("bsl"))};
  server.reply("POST", testing::kListFolderPath,
               {200, Json{{"entries", listed}, {"cursor", "c"}, {"has_more", false}}.dump()});
  const std::string dest = (sandbox / "dest").string();
  const Json args = {
      {"remotePath", "/W"},
      {"dest", dest},
      {"subfolders", true},
      {"archive", false},
      {"skipMetadata", false},
      {"options",
       {{"connections", 1}, {"chunk_size", 16}, {"verify", false}, {"archive_tpl", "x"}}},
      {"provider", "dropbox"}};
  const auto lines = host({{{"id", 1}, {"cmd", "sync_dir"}, {"args", args}}});
  std::vector<std::string> seen;  // status and path of each event, in order
  std::vector<std::string> errors;
  for (const auto& line : lines) {
    const Json msg = Json::parse(line);
    if (!msg.contains("event")) continue;
    const Json& p = msg["payload"];
    // Each event line is expected to carry status and remote_path, and error events also carry
    // message.
    seen.push_back(p["status"].get<std::string>() + " " + p["remote_path"].get<std::string>());
    if (p["status"] == "error") errors.push_back(p["message"].get<std::string>());
  }
  // The files no copy takes fail right after the queue, in the order listed.
  ASSERT_GE(seen.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 8),
            (std::vector<std::string>{"queued /W/a.txt", "queued /W/../up.txt",
                                      "queued /W/./b//c.txt", "queued /W/clip.quarlane-part",
                                      "queued /W/back\\slash.txt", "error /W/../up.txt",
                                      "error /W/clip.quarlane-part", "error /W/back\\slash.txt"}));
  EXPECT_EQ(errors,
            (std::vector<std::string>{"i/o error: remote path does not map to a file under the "
                                      "destination folder: /W/../up.txt",
                                      "i/o error: destination name ends with .quarlane-part: " +
                                          dest + "/clip.quarlane-part",
                                      "i/o error: unsafe file name"}));
  // Of the 5 listed, the 2 that can be placed are copied and 3 fail, so the counts read total 5,
  // to_copy 5, copied 2, failed 3.
  EXPECT_EQ(lines.back(),
            R"({"id":1,"ok":{"total":5,"to_copy":5,"copied":2,"skipped":0,"failed":3}})");
  EXPECT_EQ(testing::Sandbox::read(sandbox / "dest/a.txt"), "aaa");
  EXPECT_EQ(testing::Sandbox::read(sandbox / "dest/b/c.txt"), "ccc");
  EXPECT_FALSE(fs::exists(sandbox / "dest/clip.quarlane-part"));
  // Following .. from dest would put up.txt in the sandbox itself, so its absence there shows the
  // climb was refused.
  EXPECT_FALSE(fs::exists(sandbox / "up.txt"));
}

TEST_F(HostWatchTest, a_file_whose_ranges_come_short_and_long_by_as_much_is_failed_and_stays_new) {
  // 32,768 bytes in two ranges, each answer naming its range: the first 1,000 bytes short,
  // the second 1,000 bytes long. The file has no hash, so nothing but the ranges can tell.
  std::string content;
  for (int i = 0; i < 32768; ++i) content += static_cast<char>('a' + i % 26);
  server.handle(
      "POST", "/content/2/files/download",
      [content](const httplib::Request& req, httplib::Response& res) {
        const_cast<httplib::Request&>(req).ranges.clear();
        unsigned long long first = 0, last = 0;
        // Reads the first and last byte the client asked for from the Range header, for example 0
        // and 16383 for the first of two 16,384-byte ranges.
        std::sscanf(req.get_header_value("Range").c_str(), "bytes=%llu-%llu", &first, &last);
        std::string body = content.substr(first, last - first + 1);
        // The first answer drops its last 1,000 bytes (15,384 sent) and the second adds 1,000
        // bytes of x (17,384 sent). Together they still make 32,768 while each Content-Range names
        // the range asked for.
        body = first == 0 ? body.substr(0, body.size() - 1000) : body + std::string(1000, 'x');
        res.status = 206;
        res.set_header("Content-Range",
                       "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/32768");
        res.set_content(body, "application/octet-stream");
      });
  server.reply("POST", testing::kListFolderPath,
               {200, Json{{"entries", {dropbox_file("/W/f.bin", 32768, nullptr)}},
                          {"cursor", "c"},
                          {"has_more", false}}
                         .dump()});
  const std::string dest = (sandbox / "dest").string();
  const Json sync = {
      {"remotePath", "/W"},
      {"dest", dest},
      {"subfolders", true},
      {"archive", false},
      {"skipMetadata", true},
      {"options",
       {{"connections", 2}, {"chunk_size", 16384}, {"verify", false}, {"archive_tpl", "x"}}},
      {"provider", "dropbox"}};
  const auto synced = host({{{"id", 1}, {"cmd", "sync_dir"}, {"args", sync}}});
  ASSERT_FALSE(synced.empty());
  // A miscounted range must fail the copy rather than leave a file of the right total size.
  EXPECT_EQ(synced.back(),
            R"({"id":1,"ok":{"total":1,"to_copy":1,"copied":0,"skipped":0,"failed":1}})");
  EXPECT_FALSE(fs::exists(sandbox / "dest/f.bin"));

  const Json scan = {{"remotePath", "/W"},   {"dest", dest},   {"subfolders", true},
                     {"scanId", "k"},        {"quick", false}, {"skipMetadata", true},
                     {"provider", "dropbox"}};
  // A second host then scans the same folder; since nothing was written, f.bin must still be
  // reported as new.
  const auto scanned = host({{{"id", 2}, {"cmd", "watch_status"}, {"args", scan}}});
  ASSERT_FALSE(scanned.empty());
  const Json answer = Json::parse(scanned.back());
  ASSERT_TRUE(answer.contains("ok")) << scanned.back();
  ASSERT_EQ(answer["ok"].size(), 1u) << scanned.back();
  EXPECT_EQ(answer["ok"][0]["state"].get<std::string>(), "new") << scanned.back();
}

TEST_F(HostWatchTest, a_sync_of_a_folder_named_without_its_slash_passes_over_an_unreadable_name) {
  server.handle("POST", "/content/2/files/download",
                [](const httplib::Request& req, httplib::Response& res) {
                  // Every download answers the same three bytes, whatever path is asked for.
                  const_cast<httplib::Request&>(req).ranges.clear();
                  res.status = 206;
                  res.set_header("Content-Range", "bytes 0-2/3");
                  res.set_content("aaa", "application/octet-stream");
                });
  // Written by hand: the second name holds a lone UTF-16 surrogate, which no JSON writer makes.
  const std::string a = dropbox_file("/W/a.txt", 3, dropbox_hash("aaa")).dump();
  const std::string bad =
      R"({".tag":"file","name":"b\ud800.txt","path_display":"/W/b\ud800.txt","size":3})";
  // The raw text is spliced into the listing so the escape reaches the host's parser unchanged.
  server.reply("POST", testing::kListFolderPath,
               {200, R"({"entries":[)" + a + "," + bad + R"(],"cursor":"c","has_more":false})"});
  const fs::path dest = sandbox / "dest";
  // remotePath W has no leading slash, yet the listed /W/a.txt must land directly in dest, not
  // under dest/W.
  const Json args = {
      {"remotePath", "W"},
      {"dest", dest.string()},
      {"subfolders", true},
      {"archive", false},
      {"skipMetadata", false},
      {"options", {{"connections", 1}, {"chunk_size", 16}, {"verify", true}, {"archive_tpl", "x"}}},
      {"provider", "dropbox"}};
  const auto lines = host({{{"id", 1}, {"cmd", "sync_dir"}, {"args", args}}});
  ASSERT_FALSE(lines.empty());
  // Only a.txt counts: the skipped entry shows up in neither total nor failed.
  EXPECT_EQ(lines.back(),
            R"({"id":1,"ok":{"total":1,"to_copy":1,"copied":1,"skipped":0,"failed":0}})");
  EXPECT_EQ(testing::Sandbox::read(dest / "a.txt"), "aaa");
  EXPECT_FALSE(fs::exists(dest / "W"));
  // The skip is reported on standard error, which the host helper saves in err.txt.
  EXPECT_NE(
      testing::Sandbox::read(sandbox / "err.txt")
          .find(
              "[dropbox] listing: skipped an entry whose name holds a lone UTF-16 surrogate: /W/b"),
      std::string::npos);
}

TEST_F(HostWatchTest,
       a_scan_refuses_a_fifo_or_folder_where_a_remote_file_maps_as_no_copy_replaces_it) {
  const fs::path tree = sandbox / "tree";
  // dir.txt is a folder and fifo.txt a FIFO, each standing where a listed zero-byte remote file
  // would be written.
  fs::create_directories(tree / "dir.txt");
  ASSERT_EQ(::mkfifo((tree / "fifo.txt").c_str(), 0644), 0);
  server.reply("POST", testing::kListFolderPath,
               {200, Json{{"entries",
                           {dropbox_file("/W/fifo.txt", 0, dropbox_hash("")),
                            dropbox_file("/W/dir.txt", 0, dropbox_hash(""))}},
                          {"cursor", "c"},
                          {"has_more", false}}
                         .dump()});
  // Both the quick and the full scan must refuse each entry, with a message naming that entry's
  // destination path.
  for (const bool quick : {false, true}) {
    const Json args = {{"remotePath", "/W"},   {"dest", tree.string()}, {"subfolders", false},
                       {"scanId", "k"},        {"quick", quick},        {"skipMetadata", false},
                       {"provider", "dropbox"}};
    const auto lines = host({{{"id", 1}, {"cmd", "watch_status"}, {"args", args}}});
    ASSERT_FALSE(lines.empty()) << quick;
    const Json answer = Json::parse(lines.back());
    ASSERT_TRUE(answer.contains("ok")) << lines.back();
    ASSERT_EQ(answer["ok"].size(), 2u) << lines.back();
    for (const auto& entry : answer["ok"]) {
      EXPECT_EQ(entry["state"], "refused") << quick << " " << entry.dump();
      EXPECT_EQ(entry["message"], "i/o error: destination is not a regular file: " +
                                      entry["dest_path"].get<std::string>())
          << quick << " " << entry.dump();
    }
  }
  // The FIFO is still there after both scans, so neither scan replaced it.
  EXPECT_TRUE(fs::is_fifo(tree / "fifo.txt"));
}

}  // namespace
}  // namespace quarlane
