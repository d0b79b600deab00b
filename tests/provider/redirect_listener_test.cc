// The loopback listener of the sign-in, played against by plain sockets.
#include "provider/oauth/redirect_listener.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <vector>

#include "runtime/runtime.h"

namespace quarlane::provider::oauth {
namespace {

using asio::ip::tcp;

using Code = Result<std::string, OAuthError>;

// True when this host has an IPv6 loopback address to listen on.
bool has_ipv6_loopback() {
  asio::io_context io;
  boost::system::error_code ec;
  tcp::acceptor probe(io);
  probe.open(tcp::v6(), ec);
  if (!ec) probe.bind(tcp::endpoint(asio::ip::address_v6::loopback(), 0), ec);
  return !ec;
}

// Plays one peer of the listener: connects to `address`:`port`, sends `request` (or
// nothing), half-closes, and reads the whole answer.
std::string send_request(std::uint16_t port, const std::string& request,
                         const asio::ip::address& address = asio::ip::address_v4::loopback()) {
  asio::io_context io;
  tcp::socket peer(io);
  peer.connect(tcp::endpoint(address, port));
  // The listener reads up to the end of the request line and may close before the rest of
  // a long request is sent: later writes can then fail, as a real browser's would.
  boost::system::error_code ec;
  if (!request.empty()) asio::write(peer, asio::buffer(request), ec);
  peer.shutdown(tcp::socket::shutdown_send, ec);
  std::string seen;
  asio::read(peer, asio::dynamic_buffer(seen), ec);
  return seen;
}

// A listener waiting for the redirect with state "S" on a free port, on a strand as a
// command's task is.
struct Listening {
  runtime::Runtime rt{2};
  std::shared_ptr<RedirectOutcome> outcome = std::make_shared<RedirectOutcome>();
  std::uint16_t port = 0;
  std::future<Code> code;

  Listening() {
    const auto strand = asio::make_strand(rt.executor());
    auto listener = bind_loopback(strand, 0);
    EXPECT_TRUE(listener);
    port = listener->acceptors.at(0).local_endpoint().port();
    code = asio::co_spawn(
        strand, wait_for_redirect(std::move(*listener), "S", outcome, runtime::real_sleeper()),
        asio::use_future);
  }
  // The wait's result; a wait that has not ended within a generous bound fails the test.
  std::string result() {
    if (code.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      return "<still waiting>";
    }
    auto got = code.get();
    return got ? "code:" + *got : display_text(got.error());
  }
};

TEST(RedirectListener, the_request_that_carries_the_state_gets_the_page_and_ends_the_wait) {
  struct Case {
    const char* request;
    const char* result;  // "code:<code>" or the display text
  };
  const Case cases[] = {
      {"GET /?code=C&state=S HTTP/1.1\r\nHost: localhost\r\n\r\n", "code:C"},
      {"POST /?code=C&state=S HTTP/1.1\r\n\r\n", "code:C"},
      {"GET ?code=C&state=S HTTP/1.1\r\n\r\n", "code:C"},
      {"GET /?code=C1&code=C2&state=S HTTP/1.1\r\n\r\n", "code:C2"},
      {"GET /?code=a+b%2Fc&state=S HTTP/1.1\r\n\r\n", "code:a b/c"},
      {"GET /?error=access_denied&code=C&state=S HTTP/1.1\r\n\r\n",
       "authentication error: authorization denied: access_denied"},
      {"GET /?state=S&Code=C HTTP/1.1\r\n\r\n", "authentication error: authorization code missing"},
      // Browsers send these characters unescaped in the query; they must not spoil a good
      // code and state.
      {"GET /?code=C&state=S&error_description=a|b^{c}`d%e HTTP/1.1\r\n\r\n", "code:C"},
      {"GET /?error_description=100%&code=C&state=S HTTP/1.1\r\n\r\n", "code:C"},
      {"GET /?code=C%7C|%zz%4&state=S HTTP/1.1\r\n\r\n", "code:C||%zz%4"},
      {"GET /?code=C&&=x&state&state=S& HTTP/1.1\r\n\r\n", "code:C"},
      {"GET /?code=C&state=%53 HTTP/1.1\r\n\r\n", "code:C"},
      {"GET /?code=C&state=S#|&state=T HTTP/1.1\r\n\r\n", "code:C"},
      {"GET /?error=access_denied&error_description=no%|{`}&state=S HTTP/1.1\r\n\r\n",
       "authentication error: authorization denied: access_denied"},
      {"GET /?error=%FF&state=S HTTP/1.1\r\n\r\n",
       "authentication error: authorization denied: \xEF\xBF\xBD"},
      {"GET /%zz?code=C&state=S HTTP/1.1\r\n\r\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Listening listening;
    EXPECT_EQ(send_request(listening.port, c.request), completion_response());
    const std::string result = listening.result();
    if (c.result != nullptr) {
      EXPECT_EQ(result, c.result);
    } else {
      EXPECT_EQ(result.rfind("authentication error: could not parse redirect URL: ", 0), 0u)
          << result;
    }
  }
}

TEST(RedirectListener, refuses_any_other_request_and_goes_on_waiting) {
  struct Case {
    std::string request;
    bool answered;  // a connection that sends nothing gets nothing
  };
  const Case cases[] = {
      {"GET /favicon.ico HTTP/1.1\r\nHost: localhost:53682\r\n\r\n", true},
      {"GET /?code=C&state=T HTTP/1.1\r\n\r\n", true},
      {"GET /?code=C HTTP/1.1\r\n\r\n", true},
      {"GET /?code=C&state=SS HTTP/1.1\r\n\r\n", true},
      {"GET /?code=C&state=S% HTTP/1.1\r\n\r\n", true},
      {"GET /?code=C&state=S|{} HTTP/1.1\r\n\r\n", true},
      {"GET /?code=C&state HTTP/1.1\r\n\r\n", true},
      {"GET /#?code=C&state=S HTTP/1.1\r\n\r\n", true},
      // A forged error without the state must not show its text to the user.
      {"GET /?error=Your+account+is+locked.+Call+support HTTP/1.1\r\n\r\n", true},
      {"GET /?error=bad%zz^ HTTP/1.1\r\n\r\n", true},
      {"GET\r\n\r\n", true},
      {"\r\nGET /?code=C&state=S HTTP/1.1\r\n", true},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Listening listening;
    EXPECT_EQ(send_request(listening.port, c.request), c.answered ? refusal_response() : "");
    EXPECT_EQ(send_request(listening.port, "GET /?code=OK&state=S HTTP/1.1\r\n\r\n"),
              completion_response());
    EXPECT_EQ(listening.result(), "code:OK");
  }
}

TEST(RedirectListener, a_connection_that_sends_nothing_or_slowly_never_holds_up_the_redirect) {
  Listening listening;
  asio::io_context io;
  const tcp::endpoint listener(asio::ip::address_v4::loopback(), listening.port);
  tcp::socket idle(io), slow(io);
  idle.connect(listener);
  slow.connect(listener);
  asio::write(slow, asio::buffer(std::string("GET /?code=SLOW&st")));
  EXPECT_EQ(send_request(listening.port, "GET /?code=C&state=S HTTP/1.1\r\n\r\n"),
            completion_response());
  EXPECT_EQ(listening.result(), "code:C");
}

TEST(RedirectListener, reads_at_most_4096_bytes_of_the_request) {
  const std::string head = "GET /?state=S&code=";
  std::string request = head + std::string(5000, 'k') + " HTTP/1.1\r\n\r\n";
  Listening listening;
  EXPECT_EQ(send_request(listening.port, request), completion_response());
  EXPECT_EQ(listening.result(), "code:" + std::string(4096 - head.size(), 'k'));
}

TEST(RedirectListener, ends_when_its_outcome_is_set_from_outside_and_lets_go_of_the_port) {
  Listening listening;
  listening.outcome->set(sign_in_replaced());
  EXPECT_EQ(listening.result(), "authentication error: sign-in replaced by a newer one");
  runtime::Runtime rt(1);
  EXPECT_TRUE(bind_loopback(rt.executor(), listening.port));
}

TEST(RedirectListener, listens_on_both_loopback_addresses) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "this host has no IPv6 loopback";
  Listening listening;
  EXPECT_EQ(send_request(listening.port, "GET /favicon.ico HTTP/1.1\r\n\r\n",
                         asio::ip::address_v4::loopback()),
            refusal_response());
  EXPECT_EQ(send_request(listening.port, "GET /?code=C6&state=S HTTP/1.1\r\n\r\n",
                         asio::ip::address_v6::loopback()),
            completion_response());
  EXPECT_EQ(listening.result(), "code:C6");
}

TEST(RedirectListener, refuses_a_port_taken_on_either_loopback_address_naming_it) {
  runtime::Runtime rt(1);
  struct Case {
    asio::ip::address taken;
    const char* shown;
  };
  std::vector<Case> cases = {{asio::ip::address_v4::loopback(), "127.0.0.1"}};
  if (has_ipv6_loopback()) cases.push_back({asio::ip::address_v6::loopback(), "[::1]"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    asio::io_context io;
    // Another program's socket, listening on one of the two addresses.
    tcp::acceptor other(io);
    other.open(c.taken.is_v6() ? tcp::v6() : tcp::v4());
    other.set_option(asio::socket_base::reuse_address(true));
    if (c.taken.is_v6()) other.set_option(asio::ip::v6_only(true));
    other.bind(tcp::endpoint(c.taken, 0));
    other.listen();
    const auto port = other.local_endpoint().port();
    auto taken = bind_loopback(rt.executor(), port);
    ASSERT_FALSE(taken);
    EXPECT_EQ(display_text(taken.error()), "i/o error: cannot listen on " + std::string(c.shown) +
                                               ":" + std::to_string(port) +
                                               ": Address already in use");
  }
}

// Listens on `address`:`port` and closes again, as another program would.
Result<void, boost::system::error_code> listen_once(asio::io_context& io,
                                                    const asio::ip::address& address,
                                                    std::uint16_t port) {
  boost::system::error_code ec;
  tcp::acceptor probe(io);
  probe.open(address.is_v6() ? tcp::v6() : tcp::v4(), ec);
  if (!ec && address.is_v6()) probe.set_option(asio::ip::v6_only(true), ec);
  if (!ec) probe.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) probe.bind(tcp::endpoint(address, port), ec);
  if (!ec) probe.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ec;
  return {};
}

TEST(RedirectListener, a_bind_that_fails_half_way_leaves_the_other_address_free_at_once) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "this host has no IPv6 loopback";
  runtime::Runtime rt(1);
  struct Case {
    asio::ip::address taken, other_address;
  };
  const Case cases[] = {{asio::ip::address_v6::loopback(), asio::ip::address_v4::loopback()},
                        {asio::ip::address_v4::loopback(), asio::ip::address_v6::loopback()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taken.to_string());
    // Many rounds, as a socket closed while the runtime's event wait looks at it is the
    // one that could stay listening.
    for (int round = 0; round < 2000; ++round) {
      asio::io_context io;
      tcp::acceptor another_program(io);
      another_program.open(c.taken.is_v6() ? tcp::v6() : tcp::v4());
      if (c.taken.is_v6()) another_program.set_option(asio::ip::v6_only(true));
      another_program.bind(tcp::endpoint(c.taken, 0));
      another_program.listen();
      const auto port = another_program.local_endpoint().port();
      // Other programs listen on this machine too: a port they hold is no round.
      if (!listen_once(io, c.other_address, port)) continue;
      ASSERT_FALSE(bind_loopback(rt.executor(), port));
      const auto after = listen_once(io, c.other_address, port);
      ASSERT_TRUE(after) << "round " << round << ": " << after.error().message();
    }
  }
}

}  // namespace
}  // namespace quarlane::provider::oauth
