// The watch commands end to end through the headless host: one host process per step, its
// input a file of JSON lines, its output read back line by line; Dropbox on a loopback fake.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "lib/provider_world.h"

namespace quarlane {
namespace {

namespace fs = std::filesystem;
using testing::dropbox_file;
using testing::dropbox_hash;

// Each test gets a fresh sandbox directory and a loopback fake server. Both outlive every host run
// in that test.
struct HostWatchTest : ::testing::Test {
  testing::Sandbox sandbox;
  testing::FakeServer server;

  // Stubs the token and account endpoints, so the host's sign-in from the refresh token "r"
  // succeeds without any real service.
  HostWatchTest() {
    server.reply("POST", "/oauth2/token", {200, R"({"access_token":"t","expires_in":14400})"});
    server.reply("POST", "/2/users/get_current_account",
                 {200, R"({"account_id":"a","email":"e","name":{"display_name":"d"},)"
                       R"("root_info":{"root_namespace_id":"1"}})"});
  }

  // Runs one host over `calls` and returns its output lines, sorted.
  std::vector<std::string> host(const std::vector<Json>& calls) {
    // Every call reuses the same input and output files. App data under sandbox/app persists
    // across calls, which is what lets a later host read what an earlier one saved.
    const fs::path in = sandbox / "in.jsonl", out = sandbox / "out.jsonl";
    {
      // The inner block closes the stream, so all lines are flushed before the host reads the
      // file.
      std::ofstream input(in);
      for (const auto& call : calls) input << call.dump() << "\n";
    }
    // Points the host's API base and token URL at the fake and gives it the Dropbox refresh token.
    // It also feeds the input file on stdin, writes stdout to the output file and discards stderr.
    // Paths are single-quoted for the shell.
    const std::string command =
        std::string(QUARLANE_CORE_HOST) + " --app-data '" + (sandbox / "app").string() +
        "' --base DROPBOX_API_BASE=" + server.origin() + "/2 --base DROPBOX_TOKEN_URL=" +
        server.origin() + "/oauth2/token --refresh-token dropbox=r < '" + in.string() + "' > '" +
        out.string() + "' 2>/dev/null";
    // A non-zero exit fails the test, but whatever output was written is still read back.
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream output(out);
    std::vector<std::string> lines;
    // Lines come back in the order the host wrote them. Any sorting is left to the caller.
    for (std::string line; std::getline(output, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(HostWatchTest, the_watch_list_round_trips_byte_for_byte) {
  const Json dirs = Json::parse(R"([{"id":"w1","dest":"/d","subfolders":true,"archive":false}])");
  // Before anything is saved, loading answers an empty list.
  EXPECT_EQ(host({{{"id", 1}, {"cmd", "load_watch_dirs"}, {"args", Json::object()}}}),
            std::vector<std::string>{R"({"id":1,"ok":[]})"});
  EXPECT_EQ(host({{{"id", 2}, {"cmd", "save_watch_dirs"}, {"args", {{"dirs", dirs}}}}}),
            std::vector<std::string>{R"({"id":2,"ok":null})"});
  const std::string saved = testing::Sandbox::read(sandbox / "app/watch_dirs.json");
  // The file on disk is indented by two spaces, with keys in alphabetical order and no trailing
  // newline.
  EXPECT_EQ(saved, "[\n  {\n    \"archive\": false,\n    \"dest\": \"/d\",\n    \"id\": \"w1\",\n"
                   "    \"subfolders\": true\n  }\n]");
  EXPECT_EQ(host({{{"id", 3}, {"cmd", "load_watch_dirs"}, {"args", Json::object()}}}),
            std::vector<std::string>{R"({"id":3,"ok":[{"archive":false,"dest":"/d","id":"w1","subfolders":true}]})"});
  // Saving the parsed file back must reproduce it byte for byte, as checked next.
  EXPECT_EQ(host({{{"id", 4}, {"cmd", "save_watch_dirs"}, {"args", {{"dirs", Json::parse(saved)}}}}}),
            std::vector<std::string>{R"({"id":4,"ok":null})"});
  EXPECT_EQ(testing::Sandbox::read(sandbox / "app/watch_dirs.json"), saved);
  sandbox.write("app/watch_dirs.json", "\xEF\xBB\xBF[]");
  EXPECT_EQ(host({{{"id", 5}, {"cmd", "load_watch_dirs"}, {"args", Json::object()}}}),
            std::vector<std::string>{R"({"id":5,"err":"expected value at line 1 column 1"})"});
}

TEST_F(HostWatchTest, list_local_and_a_watch_scan_answer_through_the_host) {
  // A file, a leftover .quarlane-part file and an empty subfolder. The part file is expected to be
  // left out of the listing.
  sandbox.write("tree/b.txt", "12");
  sandbox.write("tree/a.txt.0.quarlane-part", "");
  fs::create_directory(sandbox / "tree/Sub");
  const std::string tree = (sandbox / "tree").string();
  const auto listed = host({{{"id", 1}, {"cmd", "list_local"}, {"args", {{"path", tree}}}}});
  ASSERT_EQ(listed.size(), 1u);
  const Json answer = Json::parse(listed[0])["ok"];
  // Two entries remain: the folder "Sub" comes first, then b.txt with its full local path.
  ASSERT_EQ(answer.size(), 2u) << listed[0];
  EXPECT_EQ(answer[0]["name"], "Sub");
  EXPECT_EQ(answer[1]["path"], tree + "/b.txt");

  // The remote listing has b.txt with the same size and content hash as the local "12", and c.txt,
  // which has no local copy.
  server.reply("POST", testing::kListFolderPath,
               {200, Json{{"entries", {dropbox_file("/W/b.txt", 2, dropbox_hash("12")),
                                       dropbox_file("/W/c.txt", 1, dropbox_hash("x"))}},
                          {"cursor", "c"}, {"has_more", false}}.dump()});
  // Every event from this scan carries scanId "k" so the caller can match it.
  const Json args = {{"remotePath", "/W"}, {"dest", tree}, {"subfolders", false}, {"scanId", "k"},
                     {"quick", false}, {"skipMetadata", true}, {"provider", "dropbox"}};
  auto lines = host({{{"id", 2}, {"cmd", "watch_status"}, {"args", args}}});
  // The host writes several events plus the reply, so the lines are sorted before being compared.
  std::sort(lines.begin(), lines.end());
  // Expects one list event, one file event per entry (b.txt synced, c.txt new), a done event, and
  // the reply, where dest_path joins dest with each name.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"event":"watch-scan","payload":{"files":[{"name":"b.txt","path":"/W/b.txt","size":2},{"name":"c.txt","path":"/W/c.txt","size":1}],"kind":"list","scanId":"k"}})",
                       R"({"event":"watch-scan","payload":{"kind":"done","scanId":"k"}})",
                       R"({"event":"watch-scan","payload":{"kind":"file","path":"/W/b.txt","scanId":"k","state":"synced"}})",
                       R"({"event":"watch-scan","payload":{"kind":"file","path":"/W/c.txt","scanId":"k","state":"new"}})",
                       R"({"id":2,"ok":[{"path":"/W/b.txt","name":"b.txt","size":2,"state":"synced","dest_path":")" +
                           tree + R"(/b.txt"},{"path":"/W/c.txt","name":"c.txt","size":1,"state":"new","dest_path":")" +
                           tree + R"(/c.txt"}]})"}));
}

}  // namespace
}  // namespace quarlane
