// start_copy through the headless host against a loopback fake OneDrive: access tokens that
// run out during a job, refresh tokens that rotate, cancels while a token request is under
// way, and ranged answers naming other bytes or another file size. The fake decides which
// token it takes, so no outcome rests on time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "checksum/checksum.h"
#include "engine/hash_file.h"
#include "support/fake_server.h"
#include "support/gate.h"
#include "support/host_process.h"
#include "support/sandbox.h"

namespace quarlane {
namespace {

namespace fs = std::filesystem;

constexpr char kTokenPath[] = "/common/oauth2/v2.0/token";
constexpr char kRefusal[] = R"({"error":{"code":"InvalidAuthenticationToken"}})";

std::string content_path(const std::string& name) {
  return "/v1.0/me/drive/root:/" + name + ":/content";
}

std::string file_bytes(int n, std::size_t size) {
  std::string bytes(size, ' ');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (n * 7 + i) % 26);
  return bytes;
}

// The token endpoint hands out "token-1", "token-2", ... and the content endpoint takes only
// the newest one, for `life` ranges (a negative life: never); an older token, or the newest
// once spent, is answered 401. With a `stretch` instead, a token lasts for a stretch of the
// job: "token-k" opens the bytes below k * `stretch` of the job's files laid end to end in
// their order, whether a newer token is out or not. A token then runs out where the job has
// got to, judged by the bytes a range asks for rather than by when it comes: a range held up
// on a busy machine while the others go on meets the answer it would have met on time.
struct ShortLivedTokens {
  std::mutex mutex;
  int issued = 0;
  int served = 0;  // ranges answered with the newest token
  int life = -1;
  std::uint64_t stretch = 0;

  std::string issue() {
    std::lock_guard lock(mutex);
    ++issued;
    served = 0;
    return R"({"access_token":"token-)" + std::to_string(issued) + R"(","expires_in":3600})";
  }
  // Whether a range with this Authorization, starting at `job_byte` of the job, is answered;
  // counts it against `life`.
  bool take(const std::string& authorization, std::uint64_t job_byte) {
    std::lock_guard lock(mutex);
    if (stretch > 0) {
      for (int k = 1; k <= issued; ++k) {
        if (authorization == "Bearer token-" + std::to_string(k)) return job_byte < k * stretch;
      }
      return false;
    }
    if (authorization == "Bearer token-" + std::to_string(issued) && life >= 0 && served < life) {
      ++served;
      return true;
    }
    return false;
  }
  int issued_count() {
    std::lock_guard lock(mutex);
    return issued;
  }
};

// A sign-in that rotates its refresh token with every refresh, as Microsoft may: only the
// newest refresh token is taken ("refresh-1", then "refresh-2", ...), and a file opens only
// to the newest access token ("token-1", "token-2", ...) from `first_taken` on. `hold`, when
// set, runs with the refresh's number after the rotation and before the answer.
struct RotatingSignIn {
  std::mutex mutex;
  int issued = 0;
  int first_taken = 1;
  int last_granted = std::numeric_limits<int>::max();  // later refreshes are refused
  std::function<void(int)> hold;

  void answer(const httplib::Request& req, httplib::Response& res) {
    int n = 0;
    {
      std::lock_guard lock(mutex);
      if (req.get_param_value("refresh_token") != "refresh-" + std::to_string(issued + 1) ||
          issued >= last_granted) {
        res.status = 400;
        res.set_content(R"({"error":"invalid_grant"})", "application/json");
        return;
      }
      n = ++issued;
    }
    if (hold) hold(n);
    res.set_content(R"({"access_token":"token-)" + std::to_string(n) +
                        R"(","refresh_token":"refresh-)" + std::to_string(n + 1) +
                        R"(","expires_in":3600})",
                    "application/json");
  }
  bool takes(const std::string& authorization) {
    std::lock_guard lock(mutex);
    return issued >= first_taken && authorization == "Bearer token-" + std::to_string(issued);
  }
  int issued_count() {
    std::lock_guard lock(mutex);
    return issued;
  }
};

struct Range {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

Range range_of(const httplib::Request& req) {
  Range r;
  std::sscanf(req.get_header_value("Range").c_str(), "bytes=%lu-%lu", &r.first, &r.last);
  // The answer is the test's own: the server must not cut it to the Range.
  const_cast<httplib::Request&>(req).ranges.clear();
  return r;
}

void answer_range(httplib::Response& res, const std::string& content, Range r,
                  std::uint64_t total) {
  res.status = 206;
  res.set_header("Content-Range", "bytes " + std::to_string(r.first) + "-" +
                                      std::to_string(r.last) + "/" + std::to_string(total));
  res.set_content(content.substr(r.first, r.last - r.first + 1), "application/octet-stream");
}

struct HostCopyTest : ::testing::Test {
  testing::Sandbox sandbox;
  ShortLivedTokens tokens;  // these outlive the server's handlers
  testing::Gate refusals;   // always open: counts the 401 answers
  testing::Gate all_in_flight;
  std::function<void()> before_token;  // runs before a token is issued; set before guarded_file
  testing::FakeServer server;

  HostCopyTest() {
    refusals.open();
    server.handle("POST", kTokenPath, [this](const httplib::Request&, httplib::Response& res) {
      if (before_token) before_token();
      res.set_content(tokens.issue(), "application/json");
    });
  }

  // Files of the fake drive whose ranges are answered only with a token the fake takes;
  // `job_byte` is where the file starts in the job, its files laid end to end.
  void guarded_file(const std::string& name, std::string content,
                    std::function<void(const httplib::Request&)> on_arrival = {},
                    std::uint64_t job_byte = 0) {
    server.handle(
        "GET", content_path(name),
        [this, content, on_arrival, job_byte](const httplib::Request& req, httplib::Response& res) {
          const Range r = range_of(req);
          if (on_arrival) on_arrival(req);
          if (!tokens.take(req.get_header_value("Authorization"), job_byte + r.first)) {
            refusals.pass();
            res.status = 401;
            res.set_content(kRefusal, "application/json");
            return;
          }
          answer_range(res, content, r, content.size());
        });
  }

  // The token endpoint and one file of the fake drive, both answered by `sign_in`.
  void serve_rotating(const std::shared_ptr<RotatingSignIn>& sign_in, const std::string& name,
                      std::string content) {
    server.handle("POST", kTokenPath,
                  [sign_in](const httplib::Request& req, httplib::Response& res) {
                    sign_in->answer(req, res);
                  });
    server.handle("GET", content_path(name),
                  [sign_in, content](const httplib::Request& req, httplib::Response& res) {
                    const Range r = range_of(req);
                    if (!sign_in->takes(req.get_header_value("Authorization"))) {
                      res.status = 401;
                      res.set_content(kRefusal, "application/json");
                      return;
                    }
                    answer_range(res, content, r, content.size());
                  });
  }

  Json item(const std::string& name, std::uint64_t size) const {
    return {{"remote_path", "/" + name},
            {"id", nullptr},
            {"size", size},
            {"content_hash", nullptr},
            {"dest_path", (sandbox / "out" / name).string()},
            {"archive", false}};
  }

  struct Outcome {
    Json answer;
    std::vector<Json> events;
  };

  // A fresh host signed in to the fake OneDrive with `refresh_token`.
  std::unique_ptr<testing::HostProcess> start_host(const std::string& refresh_token = "refresh-1") {
    return std::make_unique<testing::HostProcess>(
        QUARLANE_CORE_HOST,
        std::vector<std::string>{"--app-data", (sandbox / "app").string(), "--base",
                                 "GRAPH_BASE=" + server.origin() + "/v1.0", "--base",
                                 "MICROSOFT_TOKEN_URL=" + server.origin() + kTokenPath,
                                 "--refresh-token", "onedrive=" + refresh_token});
  }

  static Json copy_args(const Json& items, std::uint64_t connections, std::uint64_t chunk,
                        const std::string& archive_tpl = "{name}") {
    return {{"items", items},
            {"provider", "onedrive"},
            {"options",
             {{"connections", connections},
              {"chunk_size", chunk},
              {"verify", false},
              {"archive_tpl", archive_tpl}}}};
  }

  // Reads the host's lines up to the answer to call `id`, keeping the events on the way;
  // answers to other calls are passed over. A null answer: none came.
  static Outcome answer_to(testing::HostProcess& host, int id) {
    Outcome out;
    for (std::string line = host.line(); !line.empty(); line = host.line()) {
      Json msg = Json::parse(line);
      if (msg.contains("event")) {
        out.events.push_back(msg["payload"]);
      } else if (msg.value("id", 0) == id) {
        out.answer = msg;
        break;
      }
    }
    return out;
  }

  // One start_copy by a fresh host; its events and its answer.
  Outcome copy(const Json& items, std::uint64_t connections, std::uint64_t chunk,
               const std::string& archive_tpl = "{name}") {
    auto host = start_host();
    host->send(Json{{"id", 1},
                    {"cmd", "start_copy"},
                    {"args", copy_args(items, connections, chunk, archive_tpl)}}
                   .dump());
    Outcome out = answer_to(*host, 1);
    EXPECT_EQ(host->finish(), 0);
    return out;
  }

  std::size_t requests_to(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path ? 1 : 0;
    return n;
  }
};

TEST_F(HostCopyTest, a_job_longer_than_its_tokens_life_completes_with_one_refresh_per_token) {
  // 15 files of 4 ranges; every token lasts for 6 files (24 ranges, more than the job has in
  // flight), so the job runs past two of them.
  tokens.stretch = 6 * 64;
  Json items = Json::array();
  for (int n = 0; n < 15; ++n) {
    guarded_file("f" + std::to_string(n) + ".bin", file_bytes(n, 64), {}, n * 64);
    items.push_back(item("f" + std::to_string(n) + ".bin", 64));
  }
  const auto out = copy(items, 4, 16);
  EXPECT_EQ(out.answer, (Json{{"id", 1}, {"ok", 0}})) << out.answer;
  for (const auto& e : out.events) EXPECT_NE(e["status"], "error") << e.dump();
  for (int n = 0; n < 15; ++n) {
    EXPECT_EQ(testing::Sandbox::read(sandbox / "out" / ("f" + std::to_string(n) + ".bin")),
              file_bytes(n, 64))
        << n;
  }
  // The session's first token, then one refresh each time the job went past a token's end.
  EXPECT_EQ(tokens.issued_count(), 3);
}

TEST_F(HostCopyTest, ranges_refused_at_once_cost_one_refresh) {
  // Eight ranges in flight with the first token are all refused; the refresh is answered
  // only once every refusal has gone out, so all eight ask for a new token meanwhile.
  tokens.life = 1000;
  const std::string content = file_bytes(1, 32);
  before_token = [&] {
    if (tokens.issued_count() == 0) return;
    EXPECT_TRUE(refusals.wait_for_arrivals(8));
    std::lock_guard lock(tokens.mutex);
    tokens.life = 1000;
  };
  guarded_file("a.bin", content, [&](const httplib::Request& req) {
    if (req.get_header_value("Authorization") != "Bearer token-1") return;
    all_in_flight.pass();
    std::lock_guard lock(tokens.mutex);
    tokens.life = 0;  // the first token runs out while all eight wait
  });
  std::thread opener([&] {
    EXPECT_TRUE(all_in_flight.wait_for_arrivals(8));
    all_in_flight.open();
  });
  const auto out = copy(Json::array({item("a.bin", 32)}), 8, 4);
  opener.join();
  EXPECT_EQ(out.answer, (Json{{"id", 1}, {"ok", 0}})) << out.answer;
  EXPECT_EQ(testing::Sandbox::read(sandbox / "out/a.bin"), content);
  EXPECT_EQ(tokens.issued_count(), 2);
  EXPECT_EQ(refusals.arrived(), 8);
  EXPECT_EQ(requests_to(content_path("a.bin")), 16u);
}

TEST_F(HostCopyTest, a_range_refused_again_with_a_fresh_token_fails_its_file) {
  guarded_file("a.bin", file_bytes(2, 10));  // no token is ever taken
  const auto out = copy(Json::array({item("a.bin", 10)}), 1, 16);
  EXPECT_EQ(out.answer, (Json{{"id", 1}, {"ok", 1}})) << out.answer;
  ASSERT_FALSE(out.events.empty());
  EXPECT_EQ(out.events.back()["message"],
            std::string("provider API error: HTTP 401 Unauthorized: ") + kRefusal);
  EXPECT_EQ(requests_to(content_path("a.bin")), 2u);  // sent once more, with the new token
  EXPECT_EQ(tokens.issued_count(), 2);
  EXPECT_FALSE(fs::exists(sandbox / "out/a.bin"));
}

TEST_F(HostCopyTest, a_cancel_during_a_token_renewal_keeps_the_rotated_tokens_for_the_next_copy) {
  // The session's first token is refused, so the copy renews it; the renewal is held in the
  // fake after the rotation until the cancelled copy has answered.
  auto sign_in = std::make_shared<RotatingSignIn>();
  auto renewal = std::make_shared<testing::Gate>();
  sign_in->first_taken = 2;
  sign_in->hold = [renewal](int n) {
    if (n == 2) renewal->pass();
  };
  const std::string content = file_bytes(3, 8);
  serve_rotating(sign_in, "a.bin", content);
  auto host = start_host();
  const Json args = copy_args(Json::array({item("a.bin", 8)}), 1, 16);
  host->send(Json{{"id", 1}, {"cmd", "start_copy"}, {"args", args}}.dump());
  ASSERT_TRUE(renewal->wait_for_arrivals(1));
  host->send(R"({"id":2,"cmd":"cancel_transfers","args":{}})");
  const auto cancelled = answer_to(*host, 1);
  renewal->open();
  EXPECT_EQ(cancelled.answer, (Json{{"id", 1}, {"ok", 0}})) << cancelled.answer;

  // No cancel now: the copy goes on with the tokens that renewal got.
  host->send(Json{{"id", 3}, {"cmd", "start_copy"}, {"args", args}}.dump());
  const auto again = answer_to(*host, 3);
  EXPECT_EQ(again.answer, (Json{{"id", 3}, {"ok", 0}})) << again.answer;
  EXPECT_EQ(testing::Sandbox::read(sandbox / "out/a.bin"), content);
  EXPECT_EQ(sign_in->issued_count(), 2);
  EXPECT_EQ(host->finish(), 0);
}

TEST_F(HostCopyTest, a_cancel_answers_a_job_waiting_for_its_session_and_the_session_is_kept) {
  const Json options = {
      {"connections", 1}, {"chunk_size", 16}, {"verify", false}, {"archive_tpl", "{name}"}};
  struct Case {
    std::string cmd;
    Json args;
    Json answer;
  };
  const std::vector<Case> cases = {
      {"start_copy", copy_args(Json::array({item("a.bin", 8)}), 1, 16), 0},
      {"sync_dir",
       {{"remotePath", "/W"},
        {"dest", (sandbox / "sync").string()},
        {"subfolders", false},
        {"archive", false},
        {"skipMetadata", true},
        {"options", options},
        {"provider", "onedrive"}},
       {{"total", 0}, {"to_copy", 0}, {"copied", 0}, {"skipped", 0}, {"failed", 0}}},
  };
  for (const auto& c : cases) {
    // The session's token request is held in the fake until the cancelled job has answered.
    auto sign_in = std::make_shared<RotatingSignIn>();
    auto session = std::make_shared<testing::Gate>();
    sign_in->hold = [session](int n) {
      if (n == 1) session->pass();
    };
    const std::string content = file_bytes(4, 8);
    serve_rotating(sign_in, "a.bin", content);
    fs::remove_all(sandbox / "out");
    auto host = start_host();
    host->send(Json{{"id", 1}, {"cmd", c.cmd}, {"args", c.args}}.dump());
    ASSERT_TRUE(session->wait_for_arrivals(1)) << c.cmd;
    host->send(R"({"id":2,"cmd":"cancel_transfers","args":{}})");
    const auto cancelled = answer_to(*host, 1);
    session->open();
    EXPECT_EQ(cancelled.answer, (Json{{"id", 1}, {"ok", c.answer}})) << c.cmd;
    EXPECT_TRUE(cancelled.events.empty()) << c.cmd;

    // The token request went on: the next job takes its session without another one.
    const Json args = copy_args(Json::array({item("a.bin", 8)}), 1, 16);
    host->send(Json{{"id", 3}, {"cmd", "start_copy"}, {"args", args}}.dump());
    const auto next = answer_to(*host, 3);
    EXPECT_EQ(next.answer, (Json{{"id", 3}, {"ok", 0}})) << c.cmd << " " << next.answer;
    EXPECT_EQ(testing::Sandbox::read(sandbox / "out/a.bin"), content) << c.cmd;
    EXPECT_EQ(sign_in->issued_count(), 1) << c.cmd;
    EXPECT_EQ(host->finish(), 0) << c.cmd;
  }
}

TEST_F(HostCopyTest, a_cancel_answers_a_sync_whose_listing_the_server_holds) {
  // The fake holds the listing until the cancelled run has answered: before any byte of it
  // (a stall), or with part of its body sent (a trickle).
  for (const bool trickles : {false, true}) {
    auto held = std::make_shared<testing::Gate>();
    server.handle(
        "GET", "/v1.0/me/drive/root:/W:/children",
        [held, trickles](const httplib::Request&, httplib::Response& res) {
          const std::string body =
              Json{{"value",
                    Json::array({{{"name", "a.bin"}, {"size", 8}, {"file", Json::object()}}})}}
                  .dump();
          if (!trickles) {
            held->pass();
            res.set_content(body, "application/json");
            return;
          }
          res.set_chunked_content_provider(
              "application/json", [held, body](std::size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                  sink.write(body.data(), 1);
                  return true;
                }
                held->pass();
                sink.write(body.data() + 1, body.size() - 1);
                sink.done();
                return true;
              });
        });
    auto host = start_host();
    const Json args = {
        {"remotePath", "/W"},    {"dest", (sandbox / "sync").string()},
        {"subfolders", false},   {"archive", false},
        {"skipMetadata", true},  {"options", copy_args(Json::array(), 1, 16)["options"]},
        {"provider", "onedrive"}};
    host->send(Json{{"id", 1}, {"cmd", "sync_dir"}, {"args", args}}.dump());
    ASSERT_TRUE(held->wait_for_arrivals(1)) << trickles;
    host->send(R"({"id":2,"cmd":"cancel_transfers","args":{}})");
    const auto cancelled = answer_to(*host, 1);
    held->open();
    EXPECT_EQ(
        cancelled.answer,
        (Json{
            {"id", 1},
            {"ok", {{"total", 0}, {"to_copy", 0}, {"copied", 0}, {"skipped", 0}, {"failed", 0}}}}))
        << trickles;
    EXPECT_TRUE(cancelled.events.empty()) << trickles;
    EXPECT_EQ(host->finish(), 0) << trickles;
    EXPECT_FALSE(fs::exists(sandbox / "sync")) << trickles;
  }
}

TEST_F(HostCopyTest, a_refused_renewal_fails_the_file_with_the_sign_in_s_reason) {
  // The session's token is refused, and so is the refresh that would renew it.
  auto sign_in = std::make_shared<RotatingSignIn>();
  sign_in->first_taken = 2;
  sign_in->last_granted = 1;
  serve_rotating(sign_in, "a.bin", file_bytes(5, 8));
  const auto out = copy(Json::array({item("a.bin", 8)}), 1, 16);
  EXPECT_EQ(out.answer, (Json{{"id", 1}, {"ok", 1}})) << out.answer;
  ASSERT_FALSE(out.events.empty());
  EXPECT_EQ(out.events.back()["message"],
            "provider API error: authentication error: sign-in expired, connect again: "
            "invalid_grant");
  EXPECT_EQ(requests_to(kTokenPath), 2u);
  EXPECT_EQ(requests_to(content_path("a.bin")), 1u);
  EXPECT_FALSE(fs::exists(sandbox / "out/a.bin"));
}

TEST_F(HostCopyTest, an_answer_naming_other_bytes_or_another_file_size_fails_the_file) {
  struct Case {
    std::string what;
    std::function<void(httplib::Response&, const std::string&, Range)> answer;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"every range answered with the first four bytes",
       [](httplib::Response& res, const std::string& content, Range) {
         answer_range(res, content, Range{0, 3}, content.size());
         res.set_header("Retry-After", "0");  // the retries of a wrong answer need not wait here
       },
       R"(provider API error: wrong range read: Content-Range "bytes 0-3/8" for bytes 4-7)"},
      {"a remote file longer than listed",
       [](httplib::Response& res, const std::string& content, Range r) {
         answer_range(res, content, r, 12);
       },
       "provider API error: the remote file's size changed: expected 8 bytes, the server has 12"},
      {"every range answered without a Content-Range",
       [](httplib::Response& res, const std::string& content, Range r) {
         res.status = 206;
         res.set_header("Retry-After", "0");
         res.set_content(content.substr(r.first, r.last - r.first + 1), "application/octet-stream");
       },
       "provider API error: wrong range read: no Content-Range for bytes 0-3"},
      {"a range past byte 0 answered 200 with its own length",
       [](httplib::Response& res, const std::string& content, Range r) {
         if (r.first == 0) return answer_range(res, content, r, content.size());
         res.set_content(content.substr(r.first, r.last - r.first + 1), "application/octet-stream");
       },
       "provider API error: range request returned the full file (Range ignored)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "r" + std::to_string(n++) + ".bin";
    const std::string content = file_bytes(n, 8);
    // The answer is copied: a range the client drops may still be answered after the test.
    server.handle(
        "GET", content_path(name),
        [answer = c.answer, content](const httplib::Request& req, httplib::Response& res) {
          answer(res, content, range_of(req));
        });
    const auto out = copy(Json::array({item(name, 8)}), 1, 4);
    EXPECT_EQ(out.answer, (Json{{"id", 1}, {"ok", 1}})) << c.what << " " << out.answer;
    ASSERT_FALSE(out.events.empty()) << c.what;
    EXPECT_EQ(out.events.back()["status"], "error") << c.what;
    EXPECT_EQ(out.events.back()["message"], c.message) << c.what;
    EXPECT_FALSE(fs::exists(sandbox / "out" / name)) << c.what;
  }
}

TEST_F(HostCopyTest, bad_destinations_and_archive_names_fail_their_file_and_touch_nothing_else) {
  const std::string content = file_bytes(3, 8);
  const auto out = sandbox / "out";
  struct Case {
    std::string what;
    std::string dest;  // under out/ (a relative destination: as given)
    bool archive;
    std::string tpl;
    std::function<void()> before;
    std::string message;          // "" when the copy succeeds
    std::function<void()> after;  // checks what is on disk
  };
  const std::string long_name = std::string(250, 'n') + ".bin";
  const std::vector<Case> cases = {
      {"an archive name climbing two folders up", "a/b/c.bin", true, "../../{name}",
       [&] { sandbox.write("out/a/b/c.bin", "old"); },
       R"(i/o error: archive name leaves the destination's folder through "..": ../../c)",
       [&] {
         EXPECT_EQ(testing::Sandbox::read(out / "a/b/c.bin"), "old");
         EXPECT_FALSE(fs::exists(out / "c"));
       }},
      {"an archive name of only a slash", "s.bin", true, "/",
       [&] { sandbox.write("out/s.bin", "old"); }, R"(i/o error: archive name names no file: "/")",
       [&] {
         EXPECT_EQ(testing::Sandbox::read(out / "s.bin"), "old");
         EXPECT_FALSE(fs::exists("/_2"));
       }},
      {"an absolute archive name lands below the folder", "abs.bin", true,
       "/quarlane-archive/{name}", [&] { sandbox.write("out/abs.bin", "old"); }, "",
       [&] {
         EXPECT_EQ(testing::Sandbox::read(out / "abs.bin"), content);
         EXPECT_EQ(testing::Sandbox::read(out / "quarlane-archive/abs"), "old");
         EXPECT_FALSE(fs::exists("/quarlane-archive"));
       }},
      {"a FIFO at the destination", "fifo.bin", false, "{name}",
       [&] {
         fs::create_directories(out);
         ASSERT_EQ(::mkfifo((out / "fifo.bin").c_str(), 0644), 0);
       },
       "i/o error: destination is not a regular file: " + (out / "fifo.bin").string(),
       [&] { EXPECT_TRUE(fs::is_fifo(out / "fifo.bin")); }},
      {"a relative destination",
       "quarlane-relative-dest/r.bin",
       false,
       "{name}",
       {},
       "i/o error: destination path is not absolute: quarlane-relative-dest/r.bin",
       [&] { EXPECT_FALSE(fs::exists("quarlane-relative-dest")); }},
      {"a name of 254 bytes",
       long_name,
       false,
       "{name}",
       {},
       "",
       [&] { EXPECT_EQ(testing::Sandbox::read(out / long_name), content); }},
  };
  for (const auto& c : cases) {
    const std::string name = fs::path(c.dest).filename().string();
    server.handle("GET", content_path(name),
                  [content](const httplib::Request& req, httplib::Response& res) {
                    answer_range(res, content, range_of(req), content.size());
                  });
    if (c.before) c.before();
    Json item_json = item(name, 8);
    const bool relative = c.dest.starts_with("quarlane-relative");
    item_json["dest_path"] = relative ? c.dest : (out / c.dest).string();
    item_json["archive"] = c.archive;
    item_json["replace"] = c.archive;  // an old file is there to archive
    const auto asked = requests_to(content_path(name));
    const auto done = copy(Json::array({item_json}), 1, 4, c.tpl);
    EXPECT_EQ(done.answer, (Json{{"id", 1}, {"ok", c.message.empty() ? 0 : 1}}))
        << c.what << " " << done.answer;
    ASSERT_FALSE(done.events.empty()) << c.what;
    if (c.message.empty()) {
      EXPECT_EQ(done.events.back()["status"], "done") << c.what;
    } else {
      EXPECT_EQ(done.events.back()["message"], c.message) << c.what;
    }
    // A destination refused before the copy starts costs no request.
    if (!c.archive && !c.message.empty()) {
      EXPECT_EQ(requests_to(content_path(name)), asked) << c.what;
    }
    c.after();
    for (const auto& e : fs::recursive_directory_iterator(sandbox.path())) {
      EXPECT_FALSE(e.path().string().ends_with(".quarlane-part")) << c.what << ": " << e.path();
    }
  }
}

// Whether the process has a file below `folder` open.
bool holds_open(pid_t pid, const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path target = fs::read_symlink(it->path(), ec);
    if (!ec && target.native().starts_with(folder.native() + "/")) return true;
  }
  return false;
}

TEST_F(HostCopyTest, a_cancelled_sync_stops_hashing_its_local_files) {
  // Three local files of 512 MiB (holes: no disk is used) whose sizes and hashes match the
  // listing: hashed to their end, all three would count as synced. The cancel is sent as
  // soon as the host has one of them open; from then on no file is hashed to its end.
  constexpr std::uint64_t kSize = 512ull << 20;
  const fs::path local = sandbox / "synced";
  fs::create_directories(local);
  const std::vector<std::string> names = {"f0.bin", "f1.bin", "f2.bin"};
  for (const auto& name : names) {
    std::ofstream(local / name).close();
    fs::resize_file(local / name, kSize);
  }
  const auto hash = engine::hash_file_blocking(local / names[0], checksum::ChecksumKind::QuickXor);
  ASSERT_TRUE(hash.has_value());
  Json listed = Json::array();
  for (const auto& name : names) {
    listed.push_back(
        {{"name", name}, {"size", kSize}, {"file", {{"hashes", {{"quickXorHash", *hash}}}}}});
  }
  server.reply("GET", "/v1.0/me/drive/root:/W:/children", {200, Json{{"value", listed}}.dump()});
  auto host = start_host();
  const Json args = {
      {"remotePath", "/W"},    {"dest", local.string()},
      {"subfolders", false},   {"archive", false},
      {"skipMetadata", true},  {"options", copy_args(Json::array(), 1, 16)["options"]},
      {"provider", "onedrive"}};
  host->send(Json{{"id", 1}, {"cmd", "sync_dir"}, {"args", args}}.dump());
  bool hashing = false;
  for (int polls = 0; !hashing && polls < 10'000'000; ++polls)
    hashing = holds_open(host->pid(), local);
  ASSERT_TRUE(hashing);
  host->send(Json{{"id", 2}, {"cmd", "cancel_transfers"}, {"args", Json::object()}}.dump());
  Json answer;
  for (std::string line = host->line(); !line.empty(); line = host->line()) {
    Json msg = Json::parse(line);
    if (msg.value("id", 0) == 1) {
      answer = msg;
      break;
    }
  }
  ASSERT_TRUE(answer.contains("ok")) << answer;
  EXPECT_EQ(answer["ok"]["total"], 3) << answer;
  EXPECT_LT(answer["ok"]["skipped"].get<int>(), 3)
      << "every file was hashed to its end: " << answer;
  EXPECT_EQ(answer["ok"]["copied"], 0) << answer;
  EXPECT_EQ(answer["ok"]["failed"], 0) << answer;
  EXPECT_EQ(host->finish(), 0);
  for (const auto& name : names) EXPECT_EQ(requests_to(content_path(name)), 0u) << name;
}

}  // namespace
}  // namespace quarlane
