// The share workflow end to end through the headless host: the host runs as a child
// process with the GraphQL endpoint on a loopback fake and its data folder in a sandbox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "base/json.h"
#include "frameio/fake_frameio.h"
#include "support/sandbox.h"

namespace quarlane {
namespace {

using testing::FakeFrameio;
using testing::Reply;

// The host with its standard streams on pipes; one call at a time.
class Host {
 public:
  explicit Host(const std::vector<std::string>& args) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char*> argv{const_cast<char*>(QUARLANE_CORE_HOST)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_host_ = in[1];
    from_host_ = out[0];
  }
  ~Host() {
    close(to_host_);
    close(from_host_);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  // Sends one call and returns its answer line as JSON (null after 20 s without one).
  Json call(const std::string& cmd, const Json& args) {
    const std::string text = Json{{"id", ++id_}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    EXPECT_EQ(write(to_host_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    for (std::string l = line(); !l.empty(); l = line()) {
      Json j = Json::parse(l);
      if (j.contains("id") && j["id"] == id_) return j;
    }
    return nullptr;
  }

 private:
  std::string line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
      if (const auto lf = buffer_.find('\n'); lf != std::string::npos) {
        std::string l = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{from_host_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      const ssize_t n = read(from_host_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_host_ = -1, from_host_ = -1;
  int id_ = 0;
  std::string buffer_;
};

TEST(FrameioHost, a_share_added_without_a_scheme_is_listed_saved_and_removed) {
  FakeFrameio fake;
  fake.reply("GetShareForShareReview", Reply{200, R"({"data":{"share":{"name":"Dailies"}}})"});
  fake.folder("", Json::array({FakeFrameio::node("fa", "Reels", true)}));
  fake.folder("fa", Json::array({FakeFrameio::node("x1", "cut.mov", false, "2048")}));
  testing::Sandbox sandbox;
  Host host({"--app-data", (sandbox / "app").string(), "--base",
             "FRAMEIO_GRAPHQL_URL=" + fake.graphql_url()});

  EXPECT_EQ(host.call("frameio_add_share", {{"link", " f.example/share/abc "}})["ok"],
            (Json{{"link", "https://f.example/share/abc"}, {"name", "Dailies"}}));
  EXPECT_EQ(host.call("provider_list_folder",
                      {{"path", "Reels"}, {"skipMetadata", true}, {"provider", "frameio"}})["ok"],
            Json::parse(R"([{"path":"Reels/cut.mov","id":"x1","name":"cut.mov","kind":"file",)"
                        R"("size":2048,"content_hash":null,"modified":null}])"));
  EXPECT_EQ(host.call("provider_account", {{"provider", "frameio"}})["ok"]["display_name"],
            "Dailies");
  EXPECT_EQ(
      testing::Sandbox::read(sandbox / "app" / "frameio_shares.json"),
      "{\n  \"shares\": [\n    {\n      \"link\": \"https://f.example/share/abc\",\n"
      "      \"name\": \"Dailies\"\n    }\n  ],\n  \"active\": \"https://f.example/share/abc\"\n}");
  EXPECT_EQ(host.call("frameio_remove_share", {{"link", "https://f.example/share/abc"}})["ok"],
            (Json{{"active", nullptr}, {"shares", Json::array()}}));
  EXPECT_EQ(host.call("frameio_load", Json::object())["ok"],
            (Json{{"active", nullptr}, {"shares", Json::array()}}));
}

}  // namespace
}  // namespace quarlane
