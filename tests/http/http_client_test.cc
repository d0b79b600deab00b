#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "http/ca_bundle.h"
#include "http/http.h"
#include "runtime/bounded.h"
#include "support/eventually.h"
#include "support/fake_server.h"
#include "support/gate.h"
#include "support/recording.h"
#include "support/sandbox.h"
#include "support/test_runtime.h"
#include "support/tls_server.h"

namespace quarlane::http {
namespace {

using quarlane::testing::eventually;
using quarlane::testing::FakeServer;
using quarlane::testing::Reply;
using quarlane::testing::run_task;
using namespace std::chrono_literals;

SendResult send(std::shared_ptr<HttpClient> client, Request request) {
  return run_task(client->send(std::move(request)));
}

Request get(const std::string& url) {
  Request r;
  r.url = url;
  return r;
}

// The roots a client trusts are those of its own settings: a test server's certificate
// added to one client's is trusted by that client only, and a client made afterwards with
// the defaults still trusts the embedded roots alone.
TEST(HttpClient, trusts_a_test_servers_certificate_only_where_its_settings_add_it) {
  quarlane::testing::Sandbox files;
  files.write("f", "bytes");
  quarlane::testing::TlsFileServer server(files.path());
  ASSERT_TRUE(server.running()) << server.failure();
  const std::string url = server.origin() + "/v1.0/me/drive/root:/f:/content";

  const auto trusted =
      send(HttpClient::create({.trusted_roots = with_extra_roots(nullptr, server.certificate())}),
           get(url));
  ASSERT_TRUE(trusted) << trusted.error().message;
  EXPECT_EQ(trusted->body, "bytes");

  const auto refused = send(HttpClient::create(), get(url));
  ASSERT_FALSE(refused) << "a client with the default settings trusted the test server";
  EXPECT_EQ(refused.error().kind, ErrorKind::Connect) << refused.error().message;
  EXPECT_NE(refused.error().message.find("certificate"), std::string::npos)
      << refused.error().message;
}

TEST(HttpClient, returns_status_headers_in_order_untrimmed_and_body) {
  FakeServer server;
  server.reply("GET", "/a", Reply{201, "hello", {{"X-One", "1"}, {"Retry-After", "5 "}}});
  auto result = send(HttpClient::create(), get(server.origin() + "/a"));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(result->body, "hello");
  EXPECT_EQ(result->header("x-one").value_or(""), "1");
  EXPECT_EQ(result->header("Retry-After").value_or(""), "5 ");
  EXPECT_EQ(result->final_url, server.origin() + "/a");
}

TEST(HttpClient, a_body_of_announced_length_takes_one_allocation_of_that_size) {
  FakeServer server;
  const std::string body(3 * 1024 * 1024 + 7, 'b');
  server.reply("GET", "/big", Reply{200, body, {}, "application/octet-stream"});
  auto result = send(HttpClient::create(), get(server.origin() + "/big"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->body, body);
  EXPECT_EQ(result->body.capacity(), body.size());
}

TEST(HttpClient, sends_headers_and_body_of_a_post_without_a_user_agent) {
  FakeServer server;
  server.reply("POST", "/p", Reply{200, "{}"});
  Request r = get(server.origin() + "/p");
  r.method = "POST";
  r.headers = {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}};
  r.body = R"({"x":1})";
  ASSERT_TRUE(send(HttpClient::create(), r));
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.header("Authorization"), "Bearer t");
  EXPECT_EQ(seen.body, R"({"x":1})");
  EXPECT_FALSE(seen.has_header("User-Agent"));
}

TEST(HttpClient, never_sends_a_header_holding_a_line_break_or_nul) {
  FakeServer server;
  server.reply("GET", "/a", Reply{200, "ok"});
  const std::pair<std::string, std::string> headers[] = {
      {"Authorization", "Bearer a\r\nX-Evil: injected"},
      {"Authorization", "Bearer a\nHost: evil"},
      {"Authorization", std::string("Bearer a\0b", 10)},
      {"X-A\r\nX-Evil", "1"},
  };
  for (const auto& [name, value] : headers) {
    SCOPED_TRACE(name + ": " + value);
    Request request = get(server.origin() + "/a");
    request.headers.push_back(Header{name, value});
    auto result = send(HttpClient::create(), std::move(request));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "error building request for url (" + server.origin() +
                                          "/a): a header holds a line break or NUL");
  }
  EXPECT_EQ(server.request_count(), 0u);
  Request plain = get(server.origin() + "/a");
  plain.headers.push_back(Header{"Authorization", "Bearer a\tb ~"});
  EXPECT_TRUE(send(HttpClient::create(), std::move(plain)));
}

TEST(HttpClient, redirect_to_another_port_keeps_range_and_drops_authorization) {
  FakeServer target;
  target.reply("GET", "/file", Reply{206, "abc"});
  FakeServer origin;
  origin.reply("GET", "/start", Reply{302, "", {{"Location", target.origin() + "/file"}}});
  Request r = get(origin.origin() + "/start");
  r.headers = {{"Authorization", "Bearer secret"}, {"Range", "bytes=0-2"}};
  auto result = send(HttpClient::create(), r);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->status, 206);
  EXPECT_EQ(result->final_url, target.origin() + "/file");
  const auto seen = target.requests().at(0);
  EXPECT_EQ(seen.header("Range"), "bytes=0-2");
  EXPECT_FALSE(seen.has_header("Authorization"));
}

TEST(HttpClient, redirect_on_the_same_origin_keeps_authorization) {
  FakeServer server;
  server.reply("GET", "/start", Reply{301, "", {{"Location", "/next"}}});
  server.reply("GET", "/next", Reply{200, "ok"});
  Request r = get(server.origin() + "/start");
  r.headers = {{"Authorization", "Bearer secret"}};
  ASSERT_TRUE(send(HttpClient::create(), r));
  EXPECT_EQ(server.requests().at(1).header("Authorization"), "Bearer secret");
}

TEST(HttpClient, refuses_redirects_and_requests_to_schemes_other_than_http) {
  for (const std::string location :
       {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    FakeServer server;
    server.reply("GET", "/start", Reply{302, "", {{"Location", location}}});
    auto result = send(HttpClient::create(), get(server.origin() + "/start"));
    EXPECT_FALSE(result) << location;
  }
  EXPECT_FALSE(send(HttpClient::create(), get("file:///etc/hostname")));
}

TEST(HttpClient, stops_after_ten_redirects) {
  FakeServer server;
  server.reply("GET", "/loop", Reply{302, "", {{"Location", "/loop"}}});
  auto result = send(HttpClient::create(), get(server.origin() + "/loop"));
  ASSERT_FALSE(result);
  EXPECT_EQ(server.request_count(), 11u);
}

TEST(HttpClient, connection_refused_is_a_connect_error_naming_the_address) {
  int port = 0;
  {
    FakeServer closed;
    port = closed.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto result = send(HttpClient::create(), get(url));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Connect);
  EXPECT_FALSE(result.error().head_received);
  EXPECT_NE(result.error().message.find(url), std::string::npos) << result.error().message;
}

// The body arrives one byte every `pause` until `span` has passed since the first byte:
// each silence is far shorter than the read time-out, all of them together longer.
void serve_trickle(FakeServer& server, std::chrono::milliseconds pause,
                   std::chrono::milliseconds span) {
  server.handle("GET", "/trickle", [pause, span](const httplib::Request&, httplib::Response& res) {
    auto end = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    res.set_chunked_content_provider("text/plain",
                                     [pause, span, end](size_t, httplib::DataSink& sink) {
                                       if (!*end) {
                                         *end = std::chrono::steady_clock::now() + span;
                                       } else {
                                         std::this_thread::sleep_for(pause);
                                         if (std::chrono::steady_clock::now() >= **end) {
                                           sink.done();
                                           return true;
                                         }
                                       }
                                       sink.write("x", 1);
                                       return true;
                                     });
  });
}

// Sends the head and a byte of the body, then nothing until `gate` opens; then closes.
// With `taken`, bytes follow every 10 ms until the client has one, so that the silence
// begins only once the head is in, however slowly it arrives.
void serve_stall(FakeServer& server, const std::string& path, quarlane::testing::Gate& gate,
                 const std::atomic<bool>* taken = nullptr) {
  server.handle("GET", path, [&gate, taken](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain",
                                     [&gate, taken](size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0) return sink.write("x", 1);
                                       if (taken != nullptr && !*taken) {
                                         std::this_thread::sleep_for(10ms);
                                         return sink.write("x", 1);
                                       }
                                       gate.pass();
                                       return false;
                                     });
  });
}

TEST(HttpClient, trickle_slower_than_the_read_timeout_in_total_succeeds) {
  FakeServer server;
  // Each silence is 300 times shorter than the time-out: a busy machine that holds back the
  // server's or the transfer's thread for a while still keeps every one of them below it.
  serve_trickle(server, 10ms, 4000ms);
  ClientOptions options;
  options.read_timeout = 3000ms;
  auto result = send(HttpClient::create(options), get(server.origin() + "/trickle"));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_GT(result->body.size(), 1u);
  EXPECT_EQ(result->body, std::string(result->body.size(), 'x'));
}

TEST(HttpClient, stall_longer_than_the_read_timeout_fails_as_timeout) {
  FakeServer server;
  quarlane::testing::Gate stalled;
  std::atomic<bool> taken{false};
  serve_stall(server, "/stall", stalled, &taken);
  ClientOptions options;
  options.read_timeout = 1000ms;
  Request r = get(server.origin() + "/stall");
  r.body_sink = [&taken](std::string_view) {
    taken = true;
    return true;
  };
  auto result = send(HttpClient::create(options), r);
  stalled.open();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Timeout);
  // On a loaded machine the head itself may take longer than the time-out.
  EXPECT_EQ(result.error().head_received, taken.load());
}

TEST(HttpClient, a_request_with_a_read_timeout_of_its_own_keeps_to_it) {
  FakeServer server;
  quarlane::testing::Gate stalled;
  serve_stall(server, "/stall", stalled, nullptr);
  Request r = get(server.origin() + "/stall");
  r.read_timeout = 1000ms;  // the client's own is a minute
  auto result = send(HttpClient::create(), r);
  stalled.open();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Timeout);
  EXPECT_TRUE(result.error().message.ends_with("no data received for 1000 ms"))
      << result.error().message;
}

TEST(HttpClient, body_above_the_cap_is_cut_off_with_an_error) {
  FakeServer server;
  server.reply("GET", "/big", Reply{200, std::string(100'000, 'a')});
  Request r = get(server.origin() + "/big");
  r.max_body_bytes = 1000;
  auto result = send(HttpClient::create(), r);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("larger than 1000 bytes"), std::string::npos);
}

TEST(HttpClient, body_sink_receives_every_byte) {
  FakeServer server;
  server.reply("GET", "/f", Reply{200, std::string(300'000, 'b')});
  std::string received;
  Request r = get(server.origin() + "/f");
  r.body_sink = [&received](std::string_view piece) {
    received.append(piece);
    return true;
  };
  auto result = send(HttpClient::create(), r);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->body.empty());
  EXPECT_EQ(received, std::string(300'000, 'b'));
}

TEST(HttpClient, a_paused_transfer_is_not_timed_and_gets_the_same_piece_again_when_resumed) {
  FakeServer server;
  const std::string body(200'000, 'p');
  server.reply("GET", "/f", Reply{200, body, {}, "application/octet-stream"});
  quarlane::testing::Gate stalled;
  serve_stall(server, "/stall", stalled);
  ClientOptions options;
  options.read_timeout = 2000ms;
  auto client = HttpClient::create(options);
  std::string received;
  std::string first_offered;
  std::promise<ResumeFn> paused;
  Request r = get(server.origin() + "/f");
  r.pausing_sink = [&](std::string_view piece, const ResumeFn& resume) {
    if (first_offered.empty()) {
      first_offered = piece;
      paused.set_value(resume);
      return SinkAnswer::Later;
    }
    if (received.empty()) {
      EXPECT_EQ(piece, first_offered);
    }
    received.append(piece);
    return SinkAnswer::Taken;
  };
  std::optional<SendResult> result;
  std::thread caller([&] { result = send(client, r); });
  auto pause = paused.get_future();
  ASSERT_EQ(pause.wait_for(30s), std::future_status::ready);
  // Held until a request sent after the pause with the same read time-out has timed out:
  // the paused transfer has then been silent for longer than its read time-out.
  auto stall = send(client, get(server.origin() + "/stall"));
  stalled.open();
  pause.get()();
  caller.join();
  ASSERT_FALSE(stall);
  EXPECT_EQ(stall.error().kind, ErrorKind::Timeout);
  ASSERT_TRUE(*result) << result->error().message;
  EXPECT_EQ(received, body);
}

TEST(HttpClient, stop_after_head_returns_the_final_address_without_the_body) {
  FakeServer server;
  server.reply("GET", "/short", Reply{302, "", {{"Location", "/long/page"}}});
  server.reply("GET", "/long/page", Reply{200, std::string(50'000, 'c'), {}, "text/html"});
  Request r = get(server.origin() + "/short");
  r.stop_after_head = true;
  auto result = send(HttpClient::create(), r);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->final_url, server.origin() + "/long/page");
  EXPECT_TRUE(result->body.empty());
}

TEST(HttpClient, the_status_line_decides_what_becomes_of_the_body) {
  struct Case {
    const char* name;
    Reply reply;
    bool ok;
    int status;        // of the response, or carried by the error
    std::string kept;  // Response::body
    std::string sunk;  // what the sink received (at most this of a body that breaks off)
  };
  const std::string body = "0123456789";
  const Case cases[] = {
      {"a skipped body is not read", Reply{503, body}, true, 503, "", ""},
      {"a skipped body that breaks off still answers", Reply{503, body, {}, "text/plain", true},
       true, 503, "", ""},
      {"a kept body", Reply{404, body}, true, 404, body, ""},
      {"a kept body that breaks off carries the status", Reply{404, body, {}, "text/plain", true},
       false, 404, "", ""},
      {"a sunk body", Reply{206, body}, true, 206, "", body},
      {"a sunk body that breaks off carries the status", Reply{206, body, {}, "text/plain", true},
       false, 206, "", "01234"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.reply("GET", "/f", c.reply);
    auto sunk = std::make_shared<std::string>();
    Request r = get(server.origin() + "/f");
    r.body_sink = [sunk](std::string_view piece) {
      sunk->append(piece);
      return true;
    };
    r.body_use = [](int status) {
      if (status >= 500) return BodyUse::Skip;
      return status == 206 ? BodyUse::Sink : BodyUse::Keep;
    };
    auto result = send(HttpClient::create(), r);
    ASSERT_EQ(bool(result), c.ok) << c.name;
    EXPECT_EQ(result ? result->status : result.error().status, c.status) << c.name;
    if (result) {
      EXPECT_EQ(result->body, c.kept) << c.name;
    }
    // Of a body that breaks off, the part sent before the close may be lost with it.
    EXPECT_TRUE(c.reply.cut_body ? c.sunk.starts_with(*sunk) : *sunk == c.sunk)
        << c.name << ": " << *sunk;
  }
}

// How a send ended: "cancelled" (a value, never an exception), the status and body, or how
// it failed otherwise.
std::string outcome_of(const std::exception_ptr& e, const SendResult& result) {
  if (e) return "threw";
  if (result) return std::to_string(result->status) + " " + result->body;
  return result.error().kind == ErrorKind::Cancelled ? "cancelled"
                                                     : "failed: " + result.error().message;
}

TEST(HttpClient, cancelling_the_awaiting_task_ends_the_transfer) {
  FakeServer server;
  quarlane::testing::Gate stalled;
  serve_stall(server, "/stall", stalled);
  auto client = HttpClient::create();
  runtime::Runtime rt(2);
  std::promise<std::string> outcome;
  asio::cancellation_signal signal;
  asio::co_spawn(
      rt.executor(), client->send(get(server.origin() + "/stall")),
      asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, SendResult result) {
        outcome.set_value(outcome_of(e, result));
      }));
  // The server holds the answer open; only the cancel can end it.
  ASSERT_TRUE(stalled.wait_for_arrivals(1));
  asio::post(rt.executor(), [&] { signal.emit(asio::cancellation_type::terminal); });
  auto future = outcome.get_future();
  const auto status = future.wait_for(30s);
  stalled.open();
  ASSERT_EQ(status, std::future_status::ready);
  EXPECT_EQ(future.get(), "cancelled");
}

TEST(HttpClient, a_request_behind_a_start_gate_goes_out_only_once_the_gate_opens) {
  FakeServer server;
  server.reply("GET", "/held", Reply{200, "held"});
  server.reply("GET", "/free", Reply{200, "free"});
  auto client = HttpClient::create();
  // One worker runs what is posted to it in order: once a post made after the request was
  // spawned has run, the request has started and waits at its gate.
  runtime::Runtime rt(1);
  auto run_posted = [&] {
    std::promise<void> ran;
    asio::post(rt.executor(), [&] { ran.set_value(); });
    ran.get_future().wait();
  };
  auto sent_to = [&](const std::string& path) {
    const auto requests = server.requests();
    return std::count_if(requests.begin(), requests.end(),
                         [&](const auto& r) { return r.path == path; });
  };
  enum class Then { open, drop, cancel_then_open };
  struct Case {
    std::string what;
    Then then;
    std::string outcome;  // of the held request
    long sent;            // requests that reached the server
  };
  const std::vector<Case> cases = {
      {"opened", Then::open, "200 held", 1},
      {"dropped", Then::drop, "cancelled", 0},
      {"cancelled while held, then opened", Then::cancel_then_open, "cancelled", 0},
  };
  for (const auto& c : cases) {
    const long before = sent_to("/held");
    auto gate = std::make_shared<StartGate>();
    Request held = get(server.origin() + "/held");
    held.start_gate = gate;
    std::promise<std::string> outcome;
    auto answered = outcome.get_future();
    asio::cancellation_signal signal;
    asio::co_spawn(
        rt.executor(), client->send(std::move(held)),
        asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, SendResult result) {
          outcome.set_value(outcome_of(e, result));
        }));
    run_posted();
    // A request sent after the held one, on the same client, is answered while it waits.
    auto free = send(client, get(server.origin() + "/free"));
    ASSERT_TRUE(free) << c.what;
    EXPECT_EQ(free->body, "free") << c.what;
    EXPECT_EQ(sent_to("/held"), before) << c.what << ": sent before its gate opened";
    switch (c.then) {
      case Then::open:
        gate->open();
        break;
      case Then::drop:
        gate->drop();
        break;
      case Then::cancel_then_open:
        // The cancel runs where the request's task runs; the gate opens once it has ended
        // the request.
        asio::post(rt.executor(), [&] { signal.emit(asio::cancellation_type::terminal); });
        ASSERT_EQ(answered.wait_for(30s), std::future_status::ready) << c.what;
        gate->open();
        break;
    }
    ASSERT_EQ(answered.wait_for(30s), std::future_status::ready) << c.what;
    EXPECT_EQ(answered.get(), c.outcome) << c.what;
    // Whatever the gate let through has been answered by now; a request sent after it
    // shows that nothing else is still on its way.
    EXPECT_TRUE(send(client, get(server.origin() + "/free"))) << c.what;
    EXPECT_EQ(sent_to("/held"), before + c.sent) << c.what;
  }
}

TEST(HttpClient, many_requests_at_once_share_one_client_and_its_connections) {
  // Each request is held in the server until all of its round have arrived, so they can
  // only succeed when the client really has them in flight together. The second round
  // finds the first round's connections idle and reuses them, whichever transfer thread
  // runs each request.
  constexpr int kRequests = 20;
  FakeServer server;
  quarlane::testing::Gate gates[2];
  std::atomic<int> current{0};
  std::mutex mutex;
  std::set<int> client_ports;
  for (int i = 0; i < kRequests; ++i) {
    server.handle("GET", "/n/" + std::to_string(i),
                  [&, i](const httplib::Request& req, httplib::Response& res) {
                    {
                      std::lock_guard lock(mutex);
                      client_ports.insert(req.remote_port);
                    }
                    gates[current.load()].pass();
                    res.set_content("body " + std::to_string(i), "text/plain");
                  });
  }
  auto client = HttpClient::create();
  std::set<std::thread::id> sink_threads;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> bodies(kRequests);
    auto task = [&]() -> Task<void> {
      std::vector<int> indexes(kRequests);
      std::iota(indexes.begin(), indexes.end(), 0);
      co_await runtime::for_each_bounded(kRequests, indexes, [&](int i) -> Task<void> {
        auto& body = bodies[static_cast<std::size_t>(i)];
        Request r = get(server.origin() + "/n/" + std::to_string(i));
        r.body_sink = [&](std::string_view piece) {
          {
            std::lock_guard lock(mutex);
            sink_threads.insert(std::this_thread::get_id());
          }
          body.append(piece);
          return true;
        };
        auto answer = co_await client->send(std::move(r));
        body = answer ? std::to_string(answer->status) + " " + body
                      : "error: " + answer.error().message;
      });
    };
    current = round;
    auto& all_arrived = gates[round];
    std::thread caller([&] { run_task(task()); });
    EXPECT_TRUE(all_arrived.wait_for_arrivals(kRequests)) << all_arrived.arrived() << " arrived";
    all_arrived.open();
    caller.join();
    for (int i = 0; i < kRequests; ++i) {
      EXPECT_EQ(bodies[static_cast<std::size_t>(i)], "200 body " + std::to_string(i)) << round;
    }
  }
  EXPECT_EQ(client_ports.size(), static_cast<std::size_t>(kRequests));
  EXPECT_GT(sink_threads.size(), 1u);
}

// The sockets of this process connected to `port` on the other end: the client side of
// its connections to a fake server (the server's own sockets have the port on their side).
std::size_t open_connections_to(int port) {
  std::set<std::string> own_inodes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.starts_with("socket:["))
      own_inodes.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  std::size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const int remote_port = std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16);
    if (remote_port == port && own_inodes.contains(inode)) ++count;
  }
  return count;
}

TEST(HttpClient, a_dropped_client_leaves_none_of_its_connections_open) {
  // Many short requests from several tasks at once, as copy jobs of small files send them;
  // the pool keeps their connections until the client goes, and then closes every one.
  constexpr int kClients = 3;
  constexpr int kTasks = 4;
  constexpr int kRequests = 3000;  // per task
  constexpr std::size_t kAtOnce = 12;
  FakeServer server;
  server.reply("GET", "/s", Reply{200, "s", {}, "text/plain"});
  for (int round = 0; round < kClients; ++round) {
    auto client = HttpClient::create();
    std::atomic<int> failed{0};
    std::vector<std::thread> callers;
    for (int task = 0; task < kTasks; ++task) {
      callers.emplace_back([&] {
        std::vector<int> indexes(kRequests);
        std::iota(indexes.begin(), indexes.end(), 0);
        run_task([&]() -> Task<void> {
          co_await runtime::for_each_bounded(kAtOnce, indexes, [&](int) -> Task<void> {
            auto answer = co_await client->send(get(server.origin() + "/s"));
            if (!answer || answer->status != 200) ++failed;
          });
        }());
      });
    }
    for (auto& caller : callers) caller.join();
    ASSERT_EQ(failed.load(), 0) << round;
    EXPECT_GT(open_connections_to(server.port()), 0u) << round;
    client.reset();
    EXPECT_TRUE(eventually([&] { return open_connections_to(server.port()) == 0; }))
        << "round " << round << ": " << open_connections_to(server.port())
        << " connections still open";
  }
}

// The threads of this process, by id.
std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(task.path().filename().string());
  }
  return ids;
}

// Set by the death test below, read by its exit handler.
std::set<std::string> transfer_threads;

TEST(HttpClient, the_transfer_threads_are_gone_before_earlier_exit_handlers_run) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Registered before the first client: exit handlers run last first, so this one
        // runs after OpenSSL's, which the first client's set-up registers.
        std::atexit([] {
          const auto now = thread_ids();
          for (const auto& id : transfer_threads) {
            if (now.count(id) != 0) std::_Exit(3);
          }
        });
        testing::test_runtime();
        {
          FakeServer server;
          server.reply("GET", "/a", Reply{200, "a", {}, "text/plain"});
          const auto before = thread_ids();
          auto answer = send(HttpClient::create(), get(server.origin() + "/a"));
          if (!answer || answer->status != 200) std::_Exit(2);
          for (const auto& id : thread_ids()) {
            if (before.count(id) == 0) transfer_threads.insert(id);
          }
        }
        if (transfer_threads.empty()) std::_Exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HttpClient, requests_after_the_transfer_threads_stopped_fail_at_once) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FakeServer server;
        server.reply("GET", "/a", Reply{200, "a", {}, "text/plain"});
        auto client = HttpClient::create();
        if (!send(client, get(server.origin() + "/a"))) std::_Exit(2);
        stop_transfer_threads();
        auto late = send(client, get(server.origin() + "/a"));
        if (late ||
            late.error().message.find("the transfer threads are stopped") == std::string::npos) {
          std::_Exit(3);
        }
        client.reset();  // its connection pool is released on this thread
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quarlane::http
