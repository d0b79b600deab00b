// Sign-in end to end through the headless host: the host runs as a child process with its
// endpoints on a loopback fake, the test reads its {"open_url": ...} line, plays the
// browser's redirect and reads the call's answer. Nothing secret may reach its output.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "config/sign_in.h"
#include "oauth_browser.h"
#include "provider/oauth/pkce.h"
#include "provider/oauth/redirect_listener.h"
#include "session_fixture.h"
#include "support/fake_server.h"
#include "support/gate.h"
#include "support/host_process.h"
#include "support/sandbox.h"

namespace quarlane {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using testing::browser_redirect;
using testing::free_port;
using testing::query_of;
using testing::Reply;

// Token values served by the fake token endpoint and searched for in the host's stderr at the end;
// they are distinctive, so a plain find detects any leak.
constexpr char kAccessToken[] = "secret-access-5f2a";
constexpr char kRefreshToken[] = "secret-refresh-9c1e";

// The host's flags for a OneDrive sign-in against `server`, its app data in `sandbox`, with
// `extra` flags first.
std::vector<std::string> onedrive_host_args(const testing::FakeServer& server,
                                            const testing::Sandbox& sandbox,
                                            std::vector<std::string> extra = {}) {
  // App data comes first, then `extra`, then overrides that point the token endpoint and the Graph
  // base at the fake server. The authorize address stays at the host's default; the tests using
  // these flags read only the state parameter from it.
  std::vector<std::string> args = {"--app-data", sandbox.path().string()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(),
              {"--base", "MICROSOFT_TOKEN_URL=" + server.origin() + "/common/oauth2/v2.0/token",
               "--base", "GRAPH_BASE=" + server.origin() + "/v1.0"});
  return args;
}

// One row per provider: the --base variable names and the paths the fake serves, the account call
// and its reply, and the host's expected answer. The token request body is split around the PKCE
// verifier, which is random and so is checked only by length and challenge.
struct Provider {
  const char* name;
  const char* authorize_base;
  const char* authorize_path;
  const char* token_base;
  const char* token_path;
  const char* api_base;
  const char* api_prefix;
  const char* account_method;
  const char* account_path;
  const char* account_body;
  const char* expected_answer;
  // A std::string because the row builds it by concatenating the provider's client id constant.
  std::string expected_exchange;  // the token request body up to the verifier
  const char* after_verifier;
};

// For onedrive the scope parameter follows the verifier; for dropbox the body ends at the
// verifier, so after_verifier is empty.
const Provider kProviders[] = {
    {"onedrive", "MICROSOFT_AUTHORIZE_URL", "/common/oauth2/v2.0/authorize", "MICROSOFT_TOKEN_URL",
     "/common/oauth2/v2.0/token", "GRAPH_BASE", "/v1.0", "GET", "/v1.0/me",
     R"({"id":"u-1","displayName":"Ann","userPrincipalName":"ann@example.com"})",
     R"({"account_id":"u-1","email":"ann@example.com","display_name":"Ann","root_namespace_id":null})",
     "client_id=" + std::string(config::kMicrosoftClientId) +
         "&grant_type=authorization_code&code=C0DE&"
         "redirect_uri=http%3A%2F%2Flocalhost%3A53682&code_verifier=",
     "&scope=offline_access+Files.Read+Files.Read.All+User.Read"},
    {"dropbox", "DROPBOX_AUTHORIZE_URL", "/oauth2/authorize", "DROPBOX_TOKEN_URL", "/oauth2/token",
     "DROPBOX_API_BASE", "/2", "POST", "/2/users/get_current_account",
     R"({"account_id":"dbid:7","email":"d@example.com","name":{"display_name":"Dee"},)"
     R"("root_info":{".tag":"team","root_namespace_id":"3141"}})",
     R"({"account_id":"dbid:7","email":"d@example.com","display_name":"Dee","root_namespace_id":"3141"})",
     "code=C0DE&grant_type=authorization_code&client_id=" + std::string(config::kDropboxAppKey) +
         "&redirect_uri=http%3A%2F%2Flocalhost%3A53682&code_verifier=",
     ""},
};

TEST(HostSignIn, signs_in_end_to_end_and_prints_no_secret) {
  for (const auto& p : kProviders) {
    SCOPED_TRACE(p.name);
    testing::FakeServer server;
    testing::Sandbox sandbox;
    // The token reply carries both tokens and a scope string; the log check later expects that
    // scope to be logged as granted.
    server.reply(
        "POST", p.token_path,
        Reply{200, std::string(R"({"access_token":")") + kAccessToken + R"(","refresh_token":")" +
                       kRefreshToken + R"(","expires_in":3600,"scope":"granted.scope"})"});
    server.reply(p.account_method, p.account_path, Reply{200, p.account_body});
    // A free port for the host's redirect listener, passed with --listen-port and later targeted
    // by the simulated browser.
    const std::uint16_t port = free_port();
    const auto stderr_file = sandbox / "stderr.txt";
    testing::HostProcess host(
        QUARLANE_CORE_HOST,
        {"--app-data", sandbox.path().string(), "--listen-port", std::to_string(port), "--base",
         std::string(p.authorize_base) + "=" + server.origin() + p.authorize_path, "--base",
         std::string(p.token_base) + "=" + server.origin() + p.token_path, "--base",
         std::string(p.api_base) + "=" + server.origin() + p.api_prefix},
        stderr_file);

    // provider_connect first makes the host print an open_url line; the answer to id 1 comes only
    // after the redirect.
    host.send(std::string(R"({"id":1,"cmd":"provider_connect","args":{"provider":")") + p.name +
              R"("}})");
    const Json opened = Json::parse(host.line());
    ASSERT_TRUE(opened.contains("open_url")) << opened.dump();
    const std::string url = opened["open_url"].get<std::string>();
    // rfind(..., 0) == 0 is a prefix test: the address must start with the fake authorize endpoint
    // followed by a query that opens with client_id.
    ASSERT_EQ(url.rfind(server.origin() + p.authorize_path + "?client_id=", 0), 0u) << url;
    EXPECT_EQ(url.find('+'), std::string::npos);
    auto query = query_of(url);

    // The redirect carries the state taken from the opened address; the listener must answer with
    // the completion page.
    EXPECT_EQ(browser_redirect(port, "/?code=C0DE&state=" + query["state"]),
              provider::oauth::completion_response());
    EXPECT_EQ(host.line(), std::string(R"({"id":1,"ok":)") + p.expected_answer + "}");

    // The token exchange is the first request the fake server recorded.
    const auto exchange = server.requests().at(0);
    ASSERT_EQ(exchange.body.rfind(p.expected_exchange, 0), 0u) << exchange.body;
    const std::string rest = exchange.body.substr(p.expected_exchange.size());
    // The verifier is whatever lies between the fixed prefix and the after_verifier suffix; for
    // dropbox the suffix is empty, so it is the whole remainder.
    const std::string verifier = rest.substr(0, rest.size() - std::string(p.after_verifier).size());
    EXPECT_EQ(rest.substr(verifier.size()), p.after_verifier);
    // Only the length can be checked directly because the verifier is random; its content is tied
    // to the authorize step by the next check.
    EXPECT_EQ(verifier.size(), 43u);
    // The challenge computed from the verifier sent at token time must equal the code_challenge
    // sent in the authorize address, proving that both belong to one sign-in.
    EXPECT_EQ(provider::oauth::s256_challenge(verifier), query["code_challenge"]);

    if (std::string(p.name) == "dropbox") {
      // No expiry after a Dropbox sign-in: the account command refreshes with the token
      // that the sign-in stored.
      host.send(R"({"id":2,"cmd":"provider_account","args":{"provider":"dropbox"}})");
      EXPECT_EQ(host.line(), std::string(R"({"id":2,"ok":)") + p.expected_answer + "}");
      // Requests so far: 0 is the code exchange, 1 the account lookup, 2 the refresh triggered by
      // provider_account.
      const auto refresh = server.requests().at(2);
      EXPECT_EQ(refresh.body, std::string("grant_type=refresh_token&refresh_token=") +
                                  kRefreshToken +
                                  "&client_id=" + std::string(config::kDropboxAppKey));
    }
    host.send(std::string(R"({"id":3,"cmd":"provider_disconnect","args":{"provider":")") + p.name +
              R"("}})");
    EXPECT_EQ(host.line(), R"({"id":3,"ok":null})");
    // finish() returns the host's exit code, and 0 is expected after disconnect.
    EXPECT_EQ(host.finish(), 0);

    // The file is read after finish(), so it holds the host's complete stderr.
    const std::string log = testing::Sandbox::read(stderr_file);
    EXPECT_NE(log.find(std::string("[") + p.name + "] authorize: " + url), std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string("[") + p.name + "] granted scopes: granted.scope"),
              std::string::npos)
        << log;
    // Neither token may appear anywhere in stderr, even though the authorize address and scopes
    // are logged.
    EXPECT_EQ(log.find(kAccessToken), std::string::npos) << log;
    EXPECT_EQ(log.find(kRefreshToken), std::string::npos) << log;
  }
}

// The browser's redirect, or "" when nothing listens on the port at this moment.
std::string redirect_if_listening(std::uint16_t port, const std::string& target) {
  // browser_redirect throws system_error when it cannot connect or talk to the listener; turning
  // that into "" lets the caller retry in a loop.
  try {
    return browser_redirect(port, target);
  } catch (const boost::system::system_error&) {
    return "";
  }
}

// Tries to bind and listen on the port on both loopback addresses; any failure means something
// still holds it there, and an acceptor is closed as it leaves scope.
bool listens_nowhere(std::uint16_t port) {
  asio::io_context io;
  boost::system::error_code ec;
  for (const asio::ip::address& address : {asio::ip::address(asio::ip::address_v4::loopback()),
                                           asio::ip::address(asio::ip::address_v6::loopback())}) {
    tcp::acceptor probe(io);
    probe.open(address.is_v6() ? tcp::v6() : tcp::v4(), ec);
    // A host without IPv6 fails to open the v6 socket, and only that address is skipped.
    if (ec && address.is_v6()) continue;  // no IPv6 here
    // v6_only keeps the v6 bind from also covering the v4 address tested separately.
    if (address.is_v6()) probe.set_option(asio::ip::v6_only(true), ec);
    // reuse_address lets the bind succeed over connections left in TIME_WAIT by the test's own
    // redirects, so only a live listener counts.
    probe.set_option(asio::socket_base::reuse_address(true), ec);
    probe.bind(tcp::endpoint(address, port), ec);
    if (!ec) probe.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return false;
  }
  return true;
}

TEST(HostSignIn, sign_ins_started_back_to_back_hand_the_port_on_whole_and_the_newest_completes) {
  testing::FakeServer server;
  testing::Sandbox sandbox;
  server.reply("POST", "/common/oauth2/v2.0/token", Reply{200, R"({"access_token":"AT"})"});
  server.reply("GET", "/v1.0/me", Reply{200, R"({"id":"u-1"})"});
  const std::uint16_t port = free_port();
  testing::HostProcess host(
      QUARLANE_CORE_HOST,
      onedrive_host_args(server, sandbox, {"--listen-port", std::to_string(port)}),
      sandbox / "stderr.txt");

  // Every sign-in of a burst but the newest is replaced, and the newest by the next burst.
  constexpr int kBursts = 100, kPerBurst = 3;
  std::vector<std::string> opened;  // the addresses handed to the browser, in order
  int started = 0, replaced = 0;
  // Each burst sends three connects without waiting for answers; ids continue across bursts.
  for (int burst = 0; burst < kBursts; ++burst) {
    for (int i = 0; i < kPerBurst; ++i) {
      host.send(R"({"id":)" + std::to_string(started++) +
                R"(,"cmd":"provider_connect","args":{"provider":"onedrive"}})");
    }
    // After a burst, every started sign-in but the newest must have been answered with the
    // replaced error. For example, after the second burst started is 6, so replaced must reach 5,
    // including the first burst's newest. open_url lines interleave and are kept in order.
    while (replaced < started - 1) {
      const std::string line = host.line();
      // An empty line means the host produced no more output, so the test stops there.
      ASSERT_FALSE(line.empty()) << "burst " << burst << ": no answer";
      const Json j = Json::parse(line);
      if (j.contains("open_url")) {
        opened.push_back(j["open_url"].get<std::string>());
        continue;
      }
      ASSERT_EQ(j.value("err", ""), "authentication error: sign-in replaced by a newer one")
          << "burst " << burst << ": " << line;
      ++replaced;
    }
  }

  // The newest is the last to be handed an address; an older one's takes no redirect.
  while (opened.empty() ||
         redirect_if_listening(port, "/?code=C0DE&state=" + query_of(opened.back())["state"]) !=
             provider::oauth::completion_response()) {
    // The redirect failed: nothing was listening yet, or the last opened address belonged to an
    // older sign-in whose state is refused. Each turn reads one more open_url and tries again with
    // it.
    const Json j = Json::parse(host.line());
    ASSERT_TRUE(j.contains("open_url")) << j.dump();
    opened.push_back(j["open_url"].get<std::string>());
  }
  // After the newest takes its redirect, its call is answered with the account.
  const Json signed_in = Json::parse(host.line());
  EXPECT_EQ(signed_in["ok"]["account_id"], "u-1") << signed_in.dump();
  // Nothing of any of them is left listening.
  EXPECT_TRUE(listens_nowhere(port));
  EXPECT_EQ(host.finish(), 0);
}

// Whether every descriptor number below `limit` is in use in the process: then it can open
// nothing more.
bool out_of_descriptors(pid_t pid, rlim_t limit) {
  // Counts the /proc/<pid>/fd entries numbered below `limit`; equality means every number from 0
  // to limit-1 is taken. A directory error stops the loop with the count so far.
  rlim_t below = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    if (std::stoul(it->path().filename().string()) < limit) ++below;
  }
  return below == limit;
}

// The soft and the hard limit of open descriptors of a running process.
std::pair<std::string, std::string> descriptor_limits(pid_t pid) {
  // Parses the "Max open files" line of /proc/<pid>/limits and reads its next two
  // whitespace-separated fields as soft and hard; the pair is empty if no such line exists.
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

// A plain request on an open connection, and the whole answer.
std::string request_on(tcp::socket& connection, const std::string& target) {
  // No Connection header is sent, and asio::read returns only at end of stream or on an error,
  // which is ignored. The result is therefore everything the listener sent before closing.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  boost::system::error_code ec;
  asio::write(connection, asio::buffer(request), ec);
  std::string seen;
  asio::read(connection, asio::dynamic_buffer(seen), ec);
  return seen;
}

TEST(HostSignIn, the_host_raises_its_soft_descriptor_limit_to_the_hard_one) {
  testing::Sandbox sandbox;
  testing::HostProcess host(QUARLANE_CORE_HOST, {"--app-data", sandbox.path().string()},
                            sandbox / "stderr.txt", testing::DescriptorLimit{64, 256});
  // A full call round trip confirms that the host finished starting before its limits are read.
  EXPECT_EQ(host.call("cancel_transfers", Json::object()).dump(), R"({"id":1,"ok":null})");
  EXPECT_EQ(descriptor_limits(host.pid()), (std::pair<std::string, std::string>{"256", "256"}));
  EXPECT_EQ(host.finish(), 0);
}

TEST(HostSignIn, a_listener_out_of_descriptors_goes_on_waiting_and_its_redirect_still_ends_it) {
  // As many idle connections as the host has descriptors: it takes them until it has none
  // left, and the rest wait to be taken.
  constexpr rlim_t kLimit = 64;
  testing::FakeServer server;
  testing::Sandbox sandbox;
  server.reply("POST", "/common/oauth2/v2.0/token", Reply{200, R"({"access_token":"AT"})"});
  server.reply("GET", "/v1.0/me", Reply{200, R"({"id":"u-1"})"});
  const std::uint16_t port = free_port();
  testing::HostProcess host(
      QUARLANE_CORE_HOST,
      onedrive_host_args(server, sandbox, {"--listen-port", std::to_string(port)}),
      sandbox / "stderr.txt", testing::DescriptorLimit{kLimit, kLimit});
  host.send(R"({"id":1,"cmd":"provider_connect","args":{"provider":"onedrive"}})");
  const Json opened = Json::parse(host.line());
  ASSERT_TRUE(opened.contains("open_url")) << opened.dump();
  const std::string state = query_of(opened["open_url"].get<std::string>())["state"];

  asio::io_context io;
  std::vector<tcp::socket> idle;
  // The host already uses some descriptors, so it accepts only part of these 64 connections before
  // running out; the rest stay pending at the listener.
  for (rlim_t i = 0; i < kLimit; ++i) {
    idle.emplace_back(io).connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }
  // Polls until every descriptor number below the limit is in use in the host.
  ASSERT_TRUE(testing::eventually([&] { return out_of_descriptors(host.pid(), kLimit); }));
  // Out of descriptors, the sign-in still waits and serves the connections it has.
  EXPECT_EQ(request_on(idle.front(), "/favicon.ico"), provider::oauth::refusal_response());

  // Closing every idle connection frees the host's descriptors, so it can accept the redirect.
  idle.clear();
  EXPECT_EQ(browser_redirect(port, "/?code=C0DE&state=" + state),
            provider::oauth::completion_response());
  const Json signed_in = Json::parse(host.line());
  EXPECT_EQ(signed_in["ok"]["account_id"], "u-1") << signed_in.dump();
  EXPECT_EQ(host.finish(), 0);
}

TEST(HostSignIn, a_refresh_token_given_to_the_host_serves_concurrent_commands_with_one_refresh) {
  // The token handler blocks in pass() until open(), so any number of commands can pile up behind
  // a single refresh.
  testing::Gate refresh;  // holds the token request until every command has arrived
  testing::FakeServer server;
  testing::Sandbox sandbox;
  server.handle("POST", "/common/oauth2/v2.0/token",
                [&refresh](const httplib::Request&, httplib::Response& res) {
                  refresh.pass();
                  res.set_content(R"({"access_token":"AT","expires_in":3600})", "application/json");
                });
  server.reply("GET", "/v1.0/me", Reply{200, R"({"id":"u-1"})"});
  // --refresh-token gives the host a onedrive refresh token without an interactive sign-in, so
  // each account command first needs an access token.
  testing::HostProcess host(
      QUARLANE_CORE_HOST, onedrive_host_args(server, sandbox, {"--refresh-token", "onedrive=R-1"}),
      sandbox / "stderr.txt");
  for (int id = 0; id < 5; ++id) {
    host.send(R"({"id":)" + std::to_string(id) +
              R"(,"cmd":"provider_account","args":{"provider":"onedrive"}})");
  }
  // The host answers a cancel on the thread that reads the calls, so once it has, all five
  // commands have started; none can answer before the refresh does.
  host.send(R"({"id":5,"cmd":"cancel_transfers","args":{}})");
  EXPECT_EQ(host.line(), R"({"id":5,"ok":null})");
  // The single refresh request has reached the gate.
  EXPECT_TRUE(refresh.wait_for_arrivals(1));
  refresh.open();
  // Five answers, one per account command, read without assuming their order.
  for (int i = 0; i < 5; ++i) {
    const Json answer = Json::parse(host.line());
    EXPECT_EQ(answer["ok"]["account_id"].get<std::string>(), "u-1") << answer.dump();
  }
  EXPECT_EQ(host.finish(), 0);
  // Only requests to the token path are counted; exactly one means all five commands shared one
  // refresh.
  std::size_t refreshes = 0;
  for (const auto& r : server.requests()) refreshes += r.path == "/common/oauth2/v2.0/token";
  EXPECT_EQ(refreshes, 1u);
}

TEST(HostSignIn, a_token_answer_that_is_not_clean_utf8_is_refused_and_its_token_never_sent) {
  struct Case {
    const char* provider;
    const char* token_base;
    const char* token_path;
    const char* body;
  };
  // Each body holds bytes that the test treats as not clean UTF-8, in the answer to a refresh.
  const Case cases[] = {
      {"onedrive", "MICROSOFT_TOKEN_URL", "/common/oauth2/v2.0/token",
       "\xEF\xBB\xBF{\"access_token\":\"AT\",\"expires_in\":3600}"},
      {"onedrive", "MICROSOFT_TOKEN_URL", "/common/oauth2/v2.0/token",
       "{\"access_token\":\"A\xFFT\",\"expires_in\":3600}"},
      {"dropbox", "DROPBOX_TOKEN_URL", "/oauth2/token", "{\"access_token\":\"A\xC3T\"}"},
      {"dropbox", "DROPBOX_TOKEN_URL", "/oauth2/token",
       "{\"access_token\":\"AT\",\"scope\":\"\xF0\x9F\x98\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.body);
    testing::FakeServer server;
    testing::Sandbox sandbox;
    server.reply("POST", c.token_path, Reply{200, c.body});
    // The refresh token makes the list_folder call refresh first; both API bases point at the
    // fake, so any request made with the refused token would be recorded.
    testing::HostProcess host(
        QUARLANE_CORE_HOST,
        {"--app-data", sandbox.path().string(), "--refresh-token", std::string(c.provider) + "=R-1",
         "--base", std::string(c.token_base) + "=" + server.origin() + c.token_path, "--base",
         "GRAPH_BASE=" + server.origin() + "/v1.0", "--base",
         "DROPBOX_API_BASE=" + server.origin() + "/2"},
        sandbox / "stderr.txt");
    const Json answer =
        host.call("provider_list_folder",
                  Json{{"path", ""}, {"skipMetadata", true}, {"provider", c.provider}});
    ASSERT_TRUE(answer.is_object());
    // The refused token answer surfaces to the caller as a decoding error.
    EXPECT_EQ(answer.value("err", ""), "network error: error decoding response body")
        << answer.dump();
    EXPECT_EQ(host.finish(), 0);
    std::vector<std::string> sent;
    for (const auto& r : server.requests()) sent.push_back(r.path);
    // The token request is the only one the server saw: the refused token was never sent to an
    // API.
    EXPECT_EQ(sent, std::vector<std::string>{c.token_path});
  }
}

}  // namespace
}  // namespace quarlane
