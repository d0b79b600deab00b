// The sign-in through the dispatcher, with the browser played by the test: the URL opener
// hands the authorization address over, and a plain socket requests the redirect.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "commands/dispatcher.h"
#include "config/sign_in.h"
#include "oauth_browser.h"
#include "provider/oauth/pkce.h"
#include "provider/oauth/redirect_listener.h"
#include "session_fixture.h"
#include "sessions/session.h"
#include "support/gate.h"

namespace quarlane::sessions {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using testing::free_port;
using testing::query_of;
using testing::Reply;

// Path of the fake authorize endpoint; SessionWorld::make_app points kMicrosoftAuthorizeUrl at the
// same path.
constexpr char kMsAuthorizePath[] = "/ms/authorize";
const std::string kOneDriveClientId(config::kMicrosoftClientId);

// Blocks until a value arrives (or a generous limit passes, which fails the test).
template <class T>
class Mailbox {
 public:
  // Appends under the lock and wakes every taker.
  void put(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    changed_.notify_all();
  }
  // Takes the oldest value; nullopt after the limit, so a command that never answers fails its
  // test instead of hanging it.
  std::optional<T> take(std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mutex_);
    // The predicate form returns at once if a value arrived before the call and ignores spurious
    // wakeups.
    if (!changed_.wait_for(lock, limit, [&] { return !values_.empty(); })) return std::nullopt;
    T value = std::move(values_.front());
    values_.pop_front();
    return value;
  }
  // A snapshot used to assert that nothing arrived; it does not wait.
  bool empty() const {
    std::lock_guard lock(mutex_);
    return values_.empty();
  }

 private:
  // mutable so that the const empty() can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> values_;
};

// On failure json is a JSON string holding the error text, which text_of unwraps.
struct Answer {
  bool ok;
  std::string json;
};

struct Event {
  std::string name;
  Json payload;
};

// The dispatcher runs over a copy of the world's app handle that has the test's port, opener and
// event hooks; its sessions are read through dispatcher->state().
struct SignInTest : ::testing::Test {
  testing::SessionWorld world;
  std::uint16_t port = free_port();
  Mailbox<std::string> opened;  // every address handed to the opener, also when it fails
  Mailbox<Event> events;
  // When set, the opener still records the address, then returns this text as its failure.
  std::optional<std::string> opener_failure;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  // One mailbox per call id, so answers to overlapping commands are not mixed.
  std::map<int, std::shared_ptr<Mailbox<Answer>>> answers;
  int next_id = 0;

  void SetUp() override {
    platform::AppHandle app = world.app;
    app.listen_port = port;
    // The address is recorded before any failure is returned, so the test always gets the
    // authorization URL.
    app.open_url = [this](const std::string& url) -> Result<void, std::string> {
      opened.put(url);
      if (opener_failure) return *opener_failure;
      return {};
    };
    app.emit = [this](std::string_view name, std::string payload) {
      events.put(Event{std::string(name), Json::parse(payload)});
    };
    dispatcher = std::make_unique<commands::Dispatcher>(world.runtime, std::move(app));
  }

  // Sends the command with {"provider": provider} and returns the call's id at once; the resolver
  // posts the answer into that id's mailbox.
  int start(const std::string& command, const std::string& provider) {
    const int id = next_id++;
    auto box = std::make_shared<Mailbox<Answer>>();
    answers[id] = box;
    dispatcher->handle(commands::Invocation{command, Json{{"provider", provider}},
                                            commands::Resolver([box](bool ok, std::string json) {
                                              box->put(Answer{ok, std::move(json)});
                                            })});
    return id;
  }
  // A call that never answers records a failure and yields a failing Answer, so the asserts that
  // follow still run.
  Answer wait(int id) {
    auto answer = answers.at(id)->take();
    EXPECT_TRUE(answer) << "call " << id << " did not answer";
    return answer.value_or(Answer{false, "\"no answer\""});
  }
  Answer call(const std::string& command, const std::string& provider) {
    return wait(start(command, provider));
  }

  std::string redirect(const std::string& target) {
    return testing::browser_redirect(port, target);
  }
  std::string stored(const char* entry) {
    auto value = world.app.credentials.load(entry);
    return value ? *value : std::string("<none>");
  }

  // Reads the access token under the session's lock in the dispatcher's state.
  std::optional<std::string> session_token(provider::ProviderKind kind) {
    return world.run([&]() -> Task<std::optional<std::string>> {
      auto& guarded = *dispatcher->state().sessions.of(kind);
      co_return (co_await guarded.lock())->access_token;
    }());
  }
};

std::string text_of(const Answer& a) { return Json::parse(a.json).get<std::string>(); }

TEST_F(SignInTest,
       onedrive_sign_in_exchanges_the_code_stores_the_refresh_token_and_answers_the_account) {
  world.server.reply("POST", testing::kMsTokenPath,
                     Reply{200, R"({"access_token":"AT","refresh_token":"RT","expires_in":3599,)"
                                R"("scope":"Files.Read User.Read"})"});
  world.server.reply("GET", testing::kMePath,
                     Reply{200, R"({"id":"u1","displayName":"Ann","mail":"ann@example.com"})"});
  // Started, not called: connect answers only after the redirect arrives.
  const int id = start("provider_connect", "onedrive");
  const auto url = opened.take();
  ASSERT_TRUE(url);
  // The URL must start with the fake's authorize address, with client_id as its first parameter.
  EXPECT_EQ(url->rfind(world.server.origin() + kMsAuthorizePath + "?client_id=", 0), 0u) << *url;
  auto query = query_of(*url);
  EXPECT_EQ(query["code_challenge_method"], "S256");

  // The listener answers the browser with the completion page, echoing the state taken from the
  // authorize URL.
  EXPECT_EQ(redirect("/?code=THE-CODE&state=" + query["state"]),
            provider::oauth::completion_response());
  const Answer answer = wait(id);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(
      answer.json,
      R"({"account_id":"u1","email":"ann@example.com","display_name":"Ann","root_namespace_id":null})");

  const auto token_request = world.server.requests().at(0);
  EXPECT_EQ(token_request.path, testing::kMsTokenPath);
  EXPECT_EQ(token_request.header("Content-Type"), "application/x-www-form-urlencoded");
  const std::string prefix =
      std::string("client_id=") + kOneDriveClientId +
      "&grant_type=authorization_code&code=THE-CODE&redirect_uri=http%3A%2F%2F"
      "localhost%3A53682&code_verifier=";
  const std::string suffix = "&scope=offline_access+Files.Read+Files.Read.All+User.Read";
  ASSERT_EQ(token_request.body.rfind(prefix, 0), 0u) << token_request.body;
  // The verifier is whatever lies between prefix and suffix; its S256 challenge must match the
  // code_challenge in the authorize URL.
  const std::string verifier = token_request.body.substr(
      prefix.size(), token_request.body.size() - prefix.size() - suffix.size());
  EXPECT_EQ(token_request.body.substr(prefix.size() + verifier.size()), suffix);
  EXPECT_EQ(provider::oauth::s256_challenge(verifier), query["code_challenge"]);
  // The second request is the profile read, made with the new access token.
  EXPECT_EQ(world.server.requests().at(1).header("Authorization"), "Bearer AT");

  EXPECT_EQ(stored("onedrive-refresh-token"), "RT");
  const auto session = world.run([&]() -> Task<provider::TokenSession> {
    co_return *co_await dispatcher->state().sessions.of(provider::ProviderKind::OneDrive)->lock();
  }());
  EXPECT_EQ(session.access_token.value_or(""), "AT");
  // expires_in 3599 gives now + 3539s: a minute comes off the lifetime.
  EXPECT_EQ(session.expires_at, world.clock.now() + 3539s);
}

TEST_F(SignInTest, dropbox_sign_in_keeps_the_root_namespace_and_refreshes_on_the_next_session) {
  world.server.reply("POST", testing::kDropboxTokenPath,
                     Reply{200, R"({"access_token":"DAT","refresh_token":"DRT","expires_in":14400,)"
                                R"("account_id":"dbid:1"})"});
  world.server.reply(
      "POST", testing::kAccountPath,
      Reply{200, R"({"account_id":"dbid:1","email":"d@x","name":{"display_name":"Dee"},)"
                 R"("root_info":{".tag":"team","root_namespace_id":"900"}})"});
  const int id = start("provider_connect", "dropbox");
  const auto url = opened.take();
  ASSERT_TRUE(url);
  auto query = query_of(*url);
  // The offline access type is what asks Dropbox for a refresh token.
  EXPECT_EQ(query["token_access_type"], "offline");
  // The state parameter comes first here; the order of the query does not matter.
  redirect("/?state=" + query["state"] + "&code=DCODE");
  const Answer answer = wait(id);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(
      answer.json,
      R"({"account_id":"dbid:1","email":"d@x","display_name":"Dee","root_namespace_id":"900"})");
  const auto body = world.server.requests().at(0).body;
  EXPECT_EQ(body.rfind("code=DCODE&grant_type=authorization_code&client_id=" +
                           std::string(config::kDropboxAppKey) +
                           "&redirect_uri=http%3A%2F%2Flocalhost%3A53682&code_verifier=",
                       0),
            0u)
      << body;
  EXPECT_EQ(stored("dropbox-refresh-token"), "DRT");

  // The sign-in wrote no expiry: the next session refreshes at once with the stored token.
  ASSERT_TRUE(call("provider_account", "dropbox").ok);
  EXPECT_EQ(world.count(testing::kDropboxTokenPath), 2u);
  EXPECT_EQ(world.server.requests().at(2).body,
            "grant_type=refresh_token&refresh_token=DRT&client_id=" +
                std::string(config::kDropboxAppKey));
}

// A redirect with the right state but an error or no code still gets the completion page, and the
// connect fails with the text.
TEST_F(SignInTest, a_denied_or_incomplete_redirect_ends_the_sign_in_with_its_text) {
  struct Case {
    std::string target;  // "{state}" stands for the real state
    const char* text;
  };
  const Case cases[] = {
      {"/?error=access_denied&error_description=no&state={state}",
       "authentication error: authorization denied: access_denied"},
      {"/?state={state}", "authentication error: authorization code missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const int id = start("provider_connect", "onedrive");
    const auto url = opened.take();
    ASSERT_TRUE(url);
    std::string target = c.target;
    // "{state}" is 7 characters, replaced by the state of this sign-in's own URL.
    if (const auto at = target.find("{state}"); at != std::string::npos) {
      target.replace(at, 7, query_of(*url)["state"]);
    }
    EXPECT_EQ(redirect(target), provider::oauth::completion_response());
    const Answer answer = wait(id);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(text_of(answer), c.text);
  }
  // Neither case reached the token endpoint, and OneDrive has no session afterwards.
  EXPECT_EQ(world.server.request_count(), 0u);
  EXPECT_FALSE(session_token(provider::ProviderKind::OneDrive));
}

// A wrong path, a forged or missing state, and an error without a state all get the refusal page;
// the sign-in keeps waiting.
TEST_F(SignInTest, requests_without_the_sign_ins_state_are_refused_and_it_goes_on_waiting) {
  world.server.reply("POST", testing::kMsTokenPath, Reply{200, R"({"access_token":"AT"})"});
  world.server.reply("GET", testing::kMePath, Reply{200, R"({"id":"u1"})"});
  const int id = start("provider_connect", "onedrive");
  const auto url = opened.take();
  ASSERT_TRUE(url);
  for (const char* stray : {"/favicon.ico", "/?code=C&state=forged", "/?code=C",
                            "/?error=Your+account+is+locked.+Call+support"}) {
    SCOPED_TRACE(stray);
    EXPECT_EQ(redirect(stray), provider::oauth::refusal_response());
  }
  // No answer yet: the stray requests did not end the sign-in.
  EXPECT_TRUE(answers.at(id)->empty());
  EXPECT_EQ(redirect("/?code=C&state=" + query_of(*url)["state"]),
            provider::oauth::completion_response());
  EXPECT_TRUE(wait(id).ok);
  EXPECT_EQ(session_token(provider::ProviderKind::OneDrive), "AT");
}

// A second connect answers the waiting first one with its text and takes over the listener on the
// same port.
TEST_F(SignInTest, a_newer_sign_in_ends_the_one_still_waiting_and_takes_the_port) {
  world.server.reply("POST", testing::kDropboxTokenPath, Reply{200, R"({"access_token":"DAT"})"});
  world.server.reply(
      "POST", testing::kAccountPath,
      Reply{200, R"({"account_id":"dbid:1","email":"d@x","name":{"display_name":"Dee"}})"});
  const int first = start("provider_connect", "onedrive");
  const auto first_url = opened.take();
  ASSERT_TRUE(first_url);
  const int second = start("provider_connect", "dropbox");
  const Answer replaced = wait(first);
  ASSERT_FALSE(replaced.ok);
  EXPECT_EQ(text_of(replaced), "authentication error: sign-in replaced by a newer one");
  const auto second_url = opened.take();
  ASSERT_TRUE(second_url);

  // The replaced sign-in's redirect no longer counts; the newer one's does.
  EXPECT_EQ(redirect("/?code=C&state=" + query_of(*first_url)["state"]),
            provider::oauth::refusal_response());
  EXPECT_EQ(redirect("/?code=C&state=" + query_of(*second_url)["state"]),
            provider::oauth::completion_response());
  const Answer signed_in = wait(second);
  EXPECT_TRUE(signed_in.ok) << signed_in.json;
  EXPECT_EQ(session_token(provider::ProviderKind::Dropbox), "DAT");
  // The replaced OneDrive sign-in left no session.
  EXPECT_FALSE(session_token(provider::ProviderKind::OneDrive));
  // A token answer without a refresh token leaves the store alone.
  EXPECT_FALSE(world.app.credentials.load("dropbox-refresh-token"));
}

TEST_F(SignInTest, a_port_taken_by_another_program_fails_the_sign_in_at_once_naming_it) {
  asio::io_context io;
  // Holding the port on loopback during the call makes the listener's bind fail.
  tcp::acceptor other(io, tcp::endpoint(asio::ip::address_v4::loopback(), port));
  const Answer answer = call("provider_connect", "dropbox");
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(text_of(answer), "i/o error: cannot listen on 127.0.0.1:" + std::to_string(port) +
                                 ": Address already in use");
  // The failure comes before any address is opened.
  EXPECT_TRUE(opened.empty());
}

TEST_F(SignInTest, token_endpoint_failures_leave_the_session_as_it_was) {
  struct Case {
    int status;
    const char* body;
    const char* text;
  };
  // invalid_grant ends the sign-in with the expired text; any other 400 gives the body; a 200
  // without access_token is a decode error.
  const Case cases[] = {
      {400, R"({"error":"invalid_grant"})",
       "authentication error: sign-in expired, connect again: invalid_grant"},
      {400, R"({"error":"invalid_request"})",
       R"(authentication error: {"error":"invalid_request"})"},
      {200, R"({"token_type":"Bearer"})", "network error: error decoding response body"},
  };
  // Replies are used in order, one per case.
  for (const auto& c : cases)
    world.server.reply("POST", testing::kMsTokenPath, Reply{c.status, c.body});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const int id = start("provider_connect", "onedrive");
    const auto url = opened.take();
    ASSERT_TRUE(url);
    redirect("/?code=C&state=" + query_of(*url)["state"]);
    const Answer answer = wait(id);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(text_of(answer), c.text);
  }
  EXPECT_FALSE(session_token(provider::ProviderKind::OneDrive));
}

// After the service refused the stored refresh token for good (400 invalid_grant, RFC 6749
// 5.2), no command sends it again; a new sign-in's token is used from then on.
TEST_F(SignInTest, a_new_sign_in_ends_a_session_the_service_refused) {
  (void)world.app.credentials.save("onedrive-refresh-token", "DEAD");
  // The stored DEAD is refused; the second call is answered from the ended session, so a single
  // token request goes out.
  world.server.reply("POST", testing::kMsTokenPath, Reply{400, R"({"error":"invalid_grant"})"});
  const std::string ended = "authentication error: sign-in expired, connect again: invalid_grant";
  for (int i = 0; i < 2; ++i) {
    auto refused = world.run(
        provider_session(world.app, dispatcher->state(), provider::ProviderKind::OneDrive));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ended);
  }
  EXPECT_EQ(world.count(testing::kMsTokenPath), 1u);

  // The code exchange, whose body contains "code=C&", gets AT and RT with no expires_in; any other
  // token request, the refresh, gets AT2.
  world.server.handle("POST", testing::kMsTokenPath,
                      [](const httplib::Request& req, httplib::Response& res) {
                        const bool code = req.body.find("code=C&") != std::string::npos;
                        res.set_content(code ? R"({"access_token":"AT","refresh_token":"RT"})"
                                             : R"({"access_token":"AT2","expires_in":3600})",
                                        "application/json");
                      });
  world.server.reply("GET", testing::kMePath, Reply{200, R"({"id":"u1"})"});
  const int id = start("provider_connect", "onedrive");
  const auto url = opened.take();
  ASSERT_TRUE(url);
  redirect("/?code=C&state=" + query_of(*url)["state"]);
  const Answer answer = wait(id);
  ASSERT_TRUE(answer.ok) << answer.json;
  auto client =
      world.run(provider_session(world.app, dispatcher->state(), provider::ProviderKind::OneDrive));
  ASSERT_TRUE(client) << client.error();
  // Right after the sign-in the session uses its AT; the earlier refusal no longer blocks it.
  EXPECT_EQ(std::get<onedrive::OneDriveClient>(*client).bearer->current(), "AT");
  // Two hours on, the session refreshes, sending the RT of the new sign-in, not DEAD.
  world.clock.advance(std::chrono::hours(2));
  client =
      world.run(provider_session(world.app, dispatcher->state(), provider::ProviderKind::OneDrive));
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(std::get<onedrive::OneDriveClient>(*client).bearer->current(), "AT2");
  EXPECT_NE(world.server.requests().back().body.find("refresh_token=RT"), std::string::npos);
}

TEST_F(SignInTest, frameio_is_refused_with_its_text) {
  const Answer frameio = call("provider_connect", "frameio");
  EXPECT_EQ(text_of(frameio), "Frame.io is connected by adding a share link, not by signing in.");
  EXPECT_TRUE(opened.empty());
}

TEST_F(SignInTest, without_a_browser_the_page_gets_the_address_and_the_sign_in_goes_on) {
  world.server.reply("POST", testing::kDropboxTokenPath, Reply{200, R"({"access_token":"DAT"})"});
  world.server.reply(
      "POST", testing::kAccountPath,
      Reply{200, R"({"account_id":"dbid:1","email":"d@x","name":{"display_name":"Dee"}})"});
  // The opener fails, so the address must reach the page as a sign-in-address event while the
  // connect keeps waiting.
  opener_failure = "Operation not supported";
  const int id = start("provider_connect", "dropbox");
  const auto url = opened.take();
  ASSERT_TRUE(url);
  const auto event = events.take();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name, "sign-in-address");
  EXPECT_EQ(event->payload, Json({{"provider", "dropbox"}, {"url", *url}}));
  EXPECT_TRUE(answers.at(id)->empty());

  // The user opens the address by hand and consents.
  EXPECT_EQ(redirect("/?code=C&state=" + query_of(*url)["state"]),
            provider::oauth::completion_response());
  const Answer answer = wait(id);
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(session_token(provider::ProviderKind::Dropbox), "DAT");
}

// A refresh and a sign-in race for the session; the sign-in finishes last, so its tokens are the
// ones kept.
TEST_F(SignInTest, a_refresh_on_the_wire_never_saves_over_a_sign_in_that_completes_after_it) {
  (void)world.app.credentials.save("onedrive-refresh-token", "RT-A");
  // The refresh of the earlier sign-in's token is held on the wire; the new sign-in's code
  // is exchanged at once.
  auto refresh = std::make_shared<testing::Gate>();
  world.server.handle(
      "POST", testing::kMsTokenPath,
      [refresh](const httplib::Request& req, httplib::Response& res) {
        // Refresh requests wait at the gate; the code exchange is answered at once.
        const bool refreshing = req.body.find("grant_type=refresh_token") != std::string::npos;
        if (refreshing) refresh->pass();
        res.set_content(
            refreshing ? R"({"access_token":"AT-A2","refresh_token":"RT-A2","expires_in":3600})"
                       : R"({"access_token":"AT-B","refresh_token":"RT-B","expires_in":3600})",
            "application/json");
      });
  world.server.reply("GET", testing::kMePath, Reply{200, R"({"id":"u"})"});
  // The account command finds RT-A and an empty session, so it refreshes while holding the session
  // lock.
  const int account = start("provider_account", "onedrive");
  ASSERT_TRUE(refresh->wait_for_arrivals(1));

  const int sign_in = start("provider_connect", "onedrive");
  const auto url = opened.take();
  ASSERT_TRUE(url);
  redirect("/?code=C&state=" + query_of(*url)["state"]);
  // The sign-in has its tokens and waits for the session, which the refresh holds.
  EXPECT_TRUE(testing::eventually([&] {
    return dispatcher->state().sessions.of(provider::ProviderKind::OneDrive)->waiting() == 1;
  }));
  refresh->open();
  EXPECT_TRUE(wait(sign_in).ok);
  EXPECT_TRUE(wait(account).ok);
  // The refresh kept RT-A2 first; the sign-in then wrote RT-B over it.
  EXPECT_EQ(stored("onedrive-refresh-token"), "RT-B");
  EXPECT_EQ(session_token(provider::ProviderKind::OneDrive), "AT-B");
}

// With no session, account and disconnect both answer JSON null.
TEST_F(SignInTest, account_and_sign_out_without_a_session_answer_null) {
  EXPECT_EQ(call("provider_account", "onedrive").json, "null");
  EXPECT_EQ(call("provider_disconnect", "dropbox").json, "null");
}

}  // namespace
}  // namespace quarlane::sessions
