/*
 * Tests the Dropbox OAuth pieces that work without a network: reading the token answer, session
 * lifetime, the authorize URL, PKCE values, refresh-token storage and the account answer. The
 * second half drives the loopback redirect listener over real sockets. Listening binds it on a
 * free port through a two-thread runtime and runs wait_for_redirect on a strand, handing back a
 * future. send_request plays the browser, and result() reads the future with a timeout. The
 * outcome pointer is shared with the wait, so a test can also end the wait from outside.
 */
#include "dropbox/oauth.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <future>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "dropbox/account.h"
#include "support/recording.h"

namespace quarlane::dropbox::oauth {
namespace {

namespace shared = provider::oauth;
using asio::ip::tcp;

// Only status and body are set; every other field keeps its default.
http::Response answer(int status, std::string body) {
  http::Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TEST(DropboxTokenResponse, reads_success_and_failure_answers) {
  struct Case {
    int status;
    const char* body;
    const char* error;  // display text, or nullptr for success
  };
  const std::string deep =
      R"({"access_token":"A","x":)" + std::string(600, '[') + std::string(600, ']') + "}";
  // Any status from 200 to 299 is read as a token, and any other status becomes an authentication
  // error carrying the body verbatim, even an empty one. On success the JSON must be one object
  // with a string access_token and nothing after it, and surrounding whitespace is allowed.
  // expires_in may be null or negative, but it must be a JSON integer that fits int64:
  // 9223372036854775808 is one past INT64_MAX. Repeated keys, wrong member types and a top-level
  // array are all decoding errors.
  const Case cases[] = {
      {200, R"({"access_token":"A","token_type":"bearer","expires_in":14400})", nullptr},
      {201, R"({"access_token":"A"})", nullptr},
      {299, " {\"access_token\":\"A\",\"expires_in\":null}\r\n ", nullptr},
      {200, R"({"access_token":"A","expires_in":-5,"scope":null,"account_id":"dbid:x"})", nullptr},
      {400, R"({"error":"invalid_grant"})", R"(authentication error: {"error":"invalid_grant"})"},
      {500, "", "authentication error: "},
      {199, "x", "authentication error: x"},
      {302, "moved", "authentication error: moved"},
      {200, R"({"token_type":"bearer"})", "network error: error decoding response body"},
      {200, R"({"access_token":null})", "network error: error decoding response body"},
      {200, R"({"access_token":"A","expires_in":3600.5})",
       "network error: error decoding response body"},
      {200, R"({"access_token":"A","expires_in":1e3})",
       "network error: error decoding response body"},
      {200, R"({"access_token":"A","expires_in":"3600"})",
       "network error: error decoding response body"},
      {200, R"({"access_token":"A","expires_in":9223372036854775808})",
       "network error: error decoding response body"},
      {200, R"({"access_token":"A","scope":"a","scope":"b"})",
       "network error: error decoding response body"},
      {200, R"({"access_token":"A","refresh_token":5})",
       "network error: error decoding response body"},
      {200, R"({"access_token":"A","account_id":5})",
       "network error: error decoding response body"},
      {200, R"({"access_token":"A"} x)", "network error: error decoding response body"},
      {200, R"(["A"])", "network error: error decoding response body"},
      // The token is sent back as it came: text that is not clean UTF-8 is never repaired.
      {200, "\xEF\xBB\xBF{\"access_token\":\"A\"}", "network error: error decoding response body"},
      {200, "{\"access_token\":\"A\xFF\"}", "network error: error decoding response body"},
      {200, "{\"access_token\":\"A\",\"uid\":\"\xC3\"}",
       "network error: error decoding response body"},
      {200, "{\"access_token\":\"A\",\"uid\":\"\xED\xA0\x80\"}",
       "network error: error decoding response body"},
      {200, "{\"access_token\":\"A\",\"uid\":\"\xC3\xA9\"}", nullptr},
      // A member nested past 512 levels makes the whole answer unreadable.
      {200, deep.c_str(), "network error: error decoding response body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    auto token = read_token_response(answer(c.status, c.body));
    if (c.error == nullptr) {
      ASSERT_TRUE(token) << display_text(token.error());
      EXPECT_EQ(token->access_token, "A");
    } else {
      ASSERT_FALSE(token);
      EXPECT_EQ(display_text(token.error()), c.error);
    }
  }
}

// The refresh token, expiry and account id are kept. The captured stderr must hold exactly the
// scope line, so neither secret may appear in the log. An answer without scope must log nothing at
// all.
TEST(DropboxTokenResponse, keeps_the_optional_fields_and_logs_only_the_scope) {
  ::testing::internal::CaptureStderr();
  auto token = read_token_response(
      answer(200, R"({"access_token":"SECRET-A","refresh_token":"SECRET-R","expires_in":14400,)"
                  R"("scope":"files.content.read","account_id":"dbid:1","uid":"9"})"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->refresh_token.value_or(""), "SECRET-R");
  EXPECT_EQ(token->expires_in.value_or(0), 14400);
  EXPECT_EQ(token->account_id.value_or(""), "dbid:1");
  EXPECT_EQ(log, "[dropbox] granted scopes: files.content.read\n");

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(read_token_response(answer(200, R"({"access_token":"A"})")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(DropboxTokenResponse, logs_each_scope_on_a_whole_line_while_other_threads_log) {
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  const std::string line = "[dropbox] granted scopes: files.content.read account_info.read\n";
  ::testing::internal::CaptureStderr();
  // The latch makes all eight threads start together, so their log writes overlap as much as
  // possible.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&start] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        (void)read_token_response(
            answer(200, R"({"access_token":"A","scope":"files.content.read account_info.read"})"));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string log = ::testing::internal::GetCapturedStderr();

  // 8 threads times 200 calls expects 1600 identical lines. Comparing the whole text fails if any
  // line is split or interleaved with another.
  std::string expected;
  for (int i = 0; i < kThreads * kEach; ++i) expected += line;
  EXPECT_TRUE(log == expected) << log.substr(0, 2000);
}

TEST(SessionLifetime, keeps_a_minute_of_margin_and_never_goes_below_sixty_seconds) {
  struct Case {
    std::optional<std::int64_t> expires_in;
    std::int64_t default_secs, expected;
  };
  // With an expiry, one minute is taken off and the result is floored at 60. For example, 14400
  // gives 14340, 121 gives 61, and 120, 0 or -5 give 60. Without an expiry the default is returned
  // unchanged.
  const Case cases[] = {{14400, 14340, 14340},
                        {3600, 3540, 3540},
                        {121, 3540, 61},
                        {120, 3540, 60},
                        {0, 3540, 60},
                        {-5, 14340, 60},
                        {std::nullopt, 14340, 14340},
                        {std::nullopt, 3540, 3540}};
  for (const auto& c : cases) {
    EXPECT_EQ(shared::session_lifetime_secs(c.expires_in, c.default_secs), c.expected)
        << c.expires_in.value_or(-999);
  }
  const auto now = std::chrono::steady_clock::now();
  // A lifetime too large to add to now saturates at the clock's maximum instead of overflowing.
  EXPECT_EQ(shared::expiry_after(now, INT64_MAX), std::chrono::steady_clock::time_point::max());
  EXPECT_EQ(shared::expiry_after(now, 60), now + std::chrono::seconds(60));
}

TEST(DropboxAuthorizeUrl, carries_the_nine_pairs_in_order_with_spaces_as_percent20) {
  const std::string url = authorize_url("https://www.dropbox.com/oauth2/authorize", "CH-_", "ST");
  EXPECT_EQ(url, "https://www.dropbox.com/oauth2/authorize?client_id=" + std::string(kClientId) +
                     "&response_type=code&"
                     "code_challenge=CH-_&code_challenge_method=S256&"
                     "redirect_uri=http%3A%2F%2Flocalhost%3A53682&token_access_type=offline&"
                     "scope=account_info.read%20files.metadata.read%20files.content.read&"
                     "force_reapprove=true&state=ST");
  // form_encode writes a space as '+' and escapes '+' and '~', keeps '*', and escapes 'é' as its
  // UTF-8 bytes. replace_plus_with_percent20 then turns only literal '+' into %20 and leaves an
  // encoded %2B alone, which is how the scope's spaces become %20 above.
  EXPECT_EQ(shared::form_encode("a b+c*~é"), "a+b%2Bc*%7E%C3%A9");
  EXPECT_EQ(shared::replace_plus_with_percent20("a+b%2B"), "a%20b%2B");
}

TEST(Pkce, challenge_is_the_s256_of_the_verifier_text_and_values_differ_each_time) {
  // RFC 7636, appendix B.
  EXPECT_EQ(shared::s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  std::set<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    const auto pkce = shared::generate_pkce();
    const auto state = shared::random_state();
    // Only lengths and the URL-safe alphabet without padding are checked, along with the challenge
    // matching its own verifier.
    EXPECT_EQ(pkce.verifier.size(), 43u);
    EXPECT_EQ(pkce.challenge.size(), 43u);
    EXPECT_EQ(state.size(), 22u);
    EXPECT_EQ(pkce.challenge, shared::s256_challenge(pkce.verifier));
    for (const auto& text : {pkce.verifier, pkce.challenge, state}) {
      EXPECT_EQ(text.find_first_not_of(
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos);
    }
    seen.insert(pkce.verifier);
    seen.insert(state);
  }
  // Two verifiers and two states across the two rounds must all differ.
  EXPECT_EQ(seen.size(), 4u);
}

TEST(RefreshTokenStore, saves_loads_and_deletes_under_the_provider_entry) {
  // An in-memory credential store stands in for the platform one, so nothing touches the real
  // keychain.
  auto store = platform::memory_credentials();
  EXPECT_FALSE(load_refresh_token(store));
  EXPECT_TRUE(delete_refresh_token(store));  // nothing stored is no failure

  ASSERT_TRUE(save_refresh_token(store, "first"));
  // The second save overwrites the first, and non-ASCII text survives the round trip.
  ASSERT_TRUE(save_refresh_token(store, "sécond €"));
  EXPECT_EQ(load_refresh_token(store).value_or(""), "sécond €");
  EXPECT_TRUE(store.load("dropbox-refresh-token"));

  // 1280 characters is accepted and one more is refused as a TokenStore error. The error text must
  // not echo the token, and the failed save leaves the earlier token in place.
  const std::string longest(1280, 'x');
  ASSERT_TRUE(save_refresh_token(store, longest));
  auto too_long = save_refresh_token(store, longest + "y");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, provider::ClientErrorKind::TokenStore);
  EXPECT_EQ(display_text(too_long.error()).find("xxx"), std::string::npos);
  EXPECT_EQ(load_refresh_token(store).value_or(""), longest);
  // Two UTF-16 units per character outside the basic plane.
  std::string emoji;
  // 641 such characters count as 1282 units, past the 1280 that the longest accepted token fills,
  // although the character count is only 641.
  for (int i = 0; i < 641; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_FALSE(save_refresh_token(store, emoji));

  ASSERT_TRUE(delete_refresh_token(store));
  EXPECT_FALSE(load_refresh_token(store));
  auto entry = token_entry();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->user, "dropbox-refresh-token");
  EXPECT_EQ(entry->target, "dropbox-refresh-token." + std::string(platform::kCredentialService));
}

TEST(DropboxAccount, maps_the_account_answer_and_rejects_incomplete_ones) {
  struct Case {
    const char* body;
    std::optional<provider::AccountInfo> expected;  // nullopt: malformed
  };
  // Same expectations as the account cases: extra members are ignored, a null root_info gives no
  // namespace, and a missing email, display_name or root namespace id is refused.
  const Case cases[] = {
      {R"({"account_id":"dbid:1","email":"a@b","name":{"display_name":"Ann","x":1}})",
       provider::AccountInfo{"dbid:1", "a@b", "Ann", std::nullopt}},
      {R"({"account_id":"dbid:1","email":"a@b","name":{"display_name":"Ann"},"root_info":null})",
       provider::AccountInfo{"dbid:1", "a@b", "Ann", std::nullopt}},
      {R"({"account_id":"dbid:1","email":"a@b","name":{"display_name":"Ann"},)"
       R"("root_info":{".tag":"user","root_namespace_id":"42","home_namespace_id":"42"}})",
       provider::AccountInfo{"dbid:1", "a@b", "Ann", "42"}},
      {R"({"account_id":"dbid:1","email":"a@b","name":{"display_name":"Ann"},"root_info":{}})",
       std::nullopt},
      {R"({"account_id":"dbid:1","name":{"display_name":"Ann"}})", std::nullopt},
      {R"({"account_id":"dbid:1","email":"a@b","name":{}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto account = account_from_text(c.body);
    if (c.expected) {
      ASSERT_TRUE(account) << display_text(account.error());
      EXPECT_EQ(*account, *c.expected);
    } else {
      ASSERT_FALSE(account);
      EXPECT_EQ(
          display_text(account.error()).rfind("Dropbox API error: malformed account response: ", 0),
          0u)
          << display_text(account.error());
    }
  }
}

// --- The loopback listener ------------------------------------------------------------

using Code = Result<std::string, DropboxError>;

// True when this host has an IPv6 loopback address to listen on.
bool has_ipv6_loopback() {
  // Binding to ::1 on port 0 shows whether IPv6 loopback is usable without keeping any port.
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
  // Half-closing tells the listener the request is over. Reading until EOF then collects the whole
  // answer, and errors are ignored so a refused or closed connection yields whatever was received,
  // possibly nothing.
  peer.shutdown(tcp::socket::shutdown_send, ec);
  std::string seen;
  asio::read(peer, asio::dynamic_buffer(seen), ec);
  return seen;
}

// A listener waiting for the redirect with state "S" on a free port, on a strand as a
// command's task is.
struct Listening {
  // Two worker threads let the test thread block on the future while the strand keeps serving
  // connections.
  runtime::Runtime rt{2};
  std::shared_ptr<shared::RedirectOutcome> outcome = std::make_shared<shared::RedirectOutcome>();
  std::uint16_t port = 0;
  std::future<Code> code;

  Listening() {
    const auto strand = asio::make_strand(rt.executor());
    auto listener = shared::bind_loopback(strand, 0);
    EXPECT_TRUE(listener);
    // Port 0 lets the system pick a free port; other tests reach the same port on IPv6 too, so the
    // first acceptor's port stands for both.
    port = listener->acceptors.at(0).local_endpoint().port();
    // use_future turns the coroutine's Result into a std::future that result() can wait on.
    code = asio::co_spawn(strand,
                          dropbox::oauth::wait_for_redirect(std::move(*listener), "S", outcome),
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
  // Every case, even a failing one, gets the completion page once the state matches. The method
  // and a missing leading slash do not matter, and a repeated code takes the last value. '+' and
  // %2F decode to a space and '/'. An error beats a code, and the key "Code" is not "code". Stray
  // or broken escapes stay literal, empty pairs are skipped, the state is compared after
  // percent-decoding, and text after '#' is dropped. A bad escape in the path fails the parse
  // instead.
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
    EXPECT_EQ(send_request(listening.port, c.request), shared::completion_response());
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
  // Wrong, missing, extended or undecodable state, a request with no query, a bare request line
  // and a request line after a blank line are all refused. The wait goes on, and the following
  // correct request still completes it.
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
    EXPECT_EQ(send_request(listening.port, c.request),
              c.answered ? shared::refusal_response() : "");
    EXPECT_EQ(send_request(listening.port, "GET /?code=OK&state=S HTTP/1.1\r\n\r\n"),
              shared::completion_response());
    EXPECT_EQ(listening.result(), "code:OK");
  }
}

TEST(RedirectListener, a_connection_that_sends_nothing_or_slowly_never_holds_up_the_redirect) {
  Listening listening;
  asio::io_context io;
  const tcp::endpoint listener(asio::ip::address_v4::loopback(), listening.port);
  // The idle socket sends nothing and the slow one sends half a request line and never finishes.
  // The correct request on a third connection must still complete, so no connection may block the
  // others.
  tcp::socket idle(io), slow(io);
  idle.connect(listener);
  slow.connect(listener);
  asio::write(slow, asio::buffer(std::string("GET /?code=SLOW&st")));
  EXPECT_EQ(send_request(listening.port, "GET /?code=C&state=S HTTP/1.1\r\n\r\n"),
            shared::completion_response());
  EXPECT_EQ(listening.result(), "code:C");
}

TEST(RedirectListener, reads_at_most_4096_bytes_of_the_request) {
  const std::string head = "GET /?state=S&code=";
  std::string request = head + std::string(5000, 'k') + " HTTP/1.1\r\n\r\n";
  Listening listening;
  EXPECT_EQ(send_request(listening.port, request), shared::completion_response());
  // Only 4096 bytes are read: the 19-byte head leaves 4077 'k's, and the request is accepted even
  // though " HTTP/1.1" is never seen.
  EXPECT_EQ(listening.result(), "code:" + std::string(4096 - head.size(), 'k'));
}

TEST(RedirectListener, ends_when_its_outcome_is_set_from_outside_and_lets_go_of_the_port) {
  Listening listening;
  // Setting the shared outcome ends the wait without any connection, with the replacement error as
  // its result.
  listening.outcome->set(shared::sign_in_replaced());
  EXPECT_EQ(listening.result(), "authentication error: sign-in replaced by a newer one");
  runtime::Runtime rt(1);
  // Binding the same port again on a new runtime succeeds only if the finished wait closed its
  // acceptors.
  EXPECT_TRUE(shared::bind_loopback(rt.executor(), listening.port));
}

TEST(RedirectListener, listens_on_both_loopback_addresses) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "this host has no IPv6 loopback";
  Listening listening;
  // The refusal over IPv4 and the completion over IPv6 show that one wait serves both addresses on
  // the same port.
  EXPECT_EQ(send_request(listening.port, "GET /favicon.ico HTTP/1.1\r\n\r\n",
                         asio::ip::address_v4::loopback()),
            shared::refusal_response());
  EXPECT_EQ(send_request(listening.port, "GET /?code=C6&state=S HTTP/1.1\r\n\r\n",
                         asio::ip::address_v6::loopback()),
            shared::completion_response());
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
    // v6_only keeps the other socket on ::1 alone, so each case occupies exactly one of the two
    // loopback addresses.
    other.set_option(asio::socket_base::reuse_address(true));
    if (c.taken.is_v6()) other.set_option(asio::ip::v6_only(true));
    other.bind(tcp::endpoint(c.taken, 0));
    other.listen();
    const auto port = other.local_endpoint().port();
    auto taken = shared::bind_loopback(rt.executor(), port);
    ASSERT_FALSE(taken);
    // The error names the address that was taken, with IPv6 in brackets, followed by the port and
    // the system's message.
    EXPECT_EQ(display_text(shared::to_client_error<DropboxError>(taken.error())),
              "i/o error: cannot listen on " + std::string(c.shown) + ":" + std::to_string(port) +
                  ": Address already in use");
  }
}

}  // namespace
}  // namespace quarlane::dropbox::oauth
