/*
 * Tests the provider session layer against a loopback fake token server. provider_session turns a
 * stored refresh token into a provider client and refreshes once the session's expiry has passed
 * on the hand-moved clock; token_renewal, provider_disconnect and provider_account act on the same
 * lock-guarded session. Each test builds a fresh SessionWorld, seeds the credential store or the
 * session under its lock, and runs the command on the runtime. It then checks the requests the
 * fake recorded, the stored refresh token and the session's fields. The concurrency cases hold the
 * token endpoint at a Gate, so several callers can queue on the session lock before any answer
 * exists.
 */
#include "sessions/session.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <chrono>
#include <functional>
#include <thread>

#include "config/sign_in.h"
#include "session_fixture.h"
#include "sessions/account.h"
#include "support/gate.h"

namespace quarlane::sessions {
namespace {

using namespace std::chrono_literals;
using provider::ProviderKind;
using testing::eventually;
using testing::kAccountPath;
using testing::kDropboxTokenPath;
using testing::kMsTokenPath;
using testing::Reply;
using testing::SessionWorld;

// Credential-store entries holding each provider's refresh token; the sign-in tests read and write
// the same literal names.
constexpr char kOneDriveEntry[] = "onedrive-refresh-token";
constexpr char kDropboxEntry[] = "dropbox-refresh-token";

// Reads the bearer token a client would send by visiting the ProviderClient variant; an
// alternative without a bearer gives an empty string, so a comparison with "A1" fails instead of
// the test not compiling.
std::string token_of(const remote::ProviderClient& client) {
  return std::visit(
      [](const auto& c) -> std::string {
        // The requires-expression is checked for each alternative at compile time, so the visitor
        // compiles for client types that have no bearer member.
        if constexpr (requires { c.bearer; }) {
          return c.bearer->current();
        } else {
          return {};
        }
      },
      client);
}

std::string stored(const SessionWorld& w, const char* entry) {
  auto value = w.app.credentials.load(entry);
  return value ? *value : std::string("<none>");
}

// Holds every token request at the gate until the test opens it, then answers.
void held_token_endpoint(SessionWorld& w, const std::string& path, testing::Gate& gate, int status,
                         std::string body) {
  // The handler captures the gate by reference, so the gate must outlive the server; status and
  // body are copied into the handler, so every request gets the same answer.
  w.server.handle("POST", path,
                  [&gate, status, body](const httplib::Request&, httplib::Response& res) {
                    // Each request waits here; wait_for_arrivals counts the requests that reached
                    // the gate and open releases them.
                    gate.pass();
                    res.status = status;
                    res.set_content(body, "application/json");
                  });
}

// The session's clock goes on while the machine sleeps (runtime::BootClock): moving the
// test's clock past an expiry is what a night's sleep does to it, and the next session
// refreshes before any request goes out with the old token.
TEST(ProviderSession, refreshes_with_the_stored_token_and_reuses_it_until_expiry_even_asleep) {
  // One row per provider: the token path and its answer, the exact form body of the first refresh,
  // the refresh token stored afterwards and how long the new access token is treated as valid.
  struct Case {
    ProviderKind kind;
    const char* entry;
    const char* token_path;
    const char* answer;
    std::string refresh_body;  // of the first refresh
    const char* kept;          // the stored refresh token afterwards
    // The access token is counted valid for expires_in less one minute: 3600 gives 3540s and 14400
    // gives 14340s.
    std::chrono::seconds lifetime;
    const char* root;  // the client's root namespace id
  };
  // OneDrive's answer rotates R1 to R2 and R2 is kept; the field order of the form body differs
  // between the two providers and is compared exactly.
  const Case cases[] = {
      {ProviderKind::OneDrive, kOneDriveEntry, kMsTokenPath,
       R"({"access_token":"A1","refresh_token":"R2","expires_in":3600})",
       "client_id=" + std::string(config::kMicrosoftClientId) +
           "&grant_type=refresh_token&refresh_token=R1&"
           "scope=offline_access+Files.Read+Files.Read.All+User.Read",
       "R2", 3540s, "<none>"},
      // Dropbox keeps the stored token whatever the answer, and learns the root namespace
      // once, with an account request of no body and no Content-Type.
      {ProviderKind::Dropbox, kDropboxEntry, kDropboxTokenPath,
       R"({"access_token":"A1","refresh_token":"R2","expires_in":14400})",
       "grant_type=refresh_token&refresh_token=R1&client_id=" + std::string(config::kDropboxAppKey),
       "R1", 14340s, "77"},
  };
  // A fresh world per case, so request counts, the store and the session start empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(provider::to_string(c.kind)));
    SessionWorld w;
    (void)w.app.credentials.save(c.entry, "R1");
    w.server.reply("POST", c.token_path, Reply{200, c.answer});
    // Registered for both providers; the final count shows OneDrive never requests the account.
    w.server.reply("POST", kAccountPath,
                   Reply{200, R"({"account_id":"dbid:1","email":"a@b.c","name":{"display_name":)"
                              R"("A"},"root_info":{".tag":"team","root_namespace_id":"77"}})"});
    // Runs provider_session to completion and prints the error text on failure; the caller still
    // asserts on the returned result.
    const auto session = [&] {
      auto client = w.run(provider_session(w.app, w.state, c.kind));
      EXPECT_TRUE(client) << client.error();
      return client;
    };
    const auto first = session();
    ASSERT_TRUE(first);
    EXPECT_EQ(token_of(*first), "A1");
    if (const auto* dropbox = std::get_if<dropbox::DropboxClient>(&*first)) {
      EXPECT_EQ(dropbox->root_namespace_id.value_or("<none>"), c.root);
    }
    // Index 0 is the refresh; for Dropbox index 1 is the account request made with the fresh
    // access token.
    const auto sent = w.server.requests();
    EXPECT_EQ(sent.at(0).body, c.refresh_body);
    EXPECT_EQ(sent.at(0).header("Content-Type"), "application/x-www-form-urlencoded");
    // The refresh carries no Authorization header; the client is identified in the form body.
    EXPECT_FALSE(sent.at(0).has_header("Authorization"));
    if (c.kind == ProviderKind::Dropbox) {
      EXPECT_EQ(sent.at(1).header("Authorization"), "Bearer A1");
      EXPECT_EQ(sent.at(1).body, "");
      EXPECT_FALSE(sent.at(1).has_header("Content-Type"));
    }
    EXPECT_EQ(stored(w, c.entry), c.kept);

    // One second before the usable lifetime ends, for example 3539s after the first refresh for
    // OneDrive, the session is still valid, so the token count stays at 1.
    w.clock.advance(c.lifetime - 1s);
    ASSERT_TRUE(session());
    EXPECT_EQ(w.count(c.token_path), 1u);
    // Now the clock is 8h past the usable lifetime, so the next session refreshes again; it sends
    // the kept token, R2 for OneDrive after rotation and R1 for Dropbox.
    w.clock.advance(1s + 8h);  // past the expiry, as a night's sleep takes it
    ASSERT_TRUE(session());
    EXPECT_EQ(w.count(c.token_path), 2u);
    EXPECT_NE(w.server.requests().back().body.find(std::string("refresh_token=") + c.kept),
              std::string::npos);
    // The root namespace learned on the first Dropbox refresh is kept, so the second refresh sends
    // no second account request.
    EXPECT_EQ(w.count(kAccountPath), c.kind == ProviderKind::Dropbox ? 1u : 0u);
  }
}

// Callers of an expired session queue for its lock: one good refresh serves all of them,
// while after a failed one each caller in turn sends its own.
TEST(ProviderSession, concurrent_callers_share_a_good_refresh_and_each_send_after_a_failed_one) {
  // The outcome is the access token each caller's client uses, or "rejected: " followed by its
  // error.
  struct Case {
    int status;
    const char* answer;
    std::string outcome;  // every caller's token, or its rejection
    std::size_t refreshes;
  };
  // A 503 is not a final refusal: the session is not ended, so each of the five callers sends its
  // own refresh in turn.
  const Case cases[] = {
      {200, R"({"access_token":"FRESH","expires_in":3600})", "FRESH", 1},
      {503, R"({"error":"temporarily_unavailable"})",
       R"(rejected: authentication error: {"error":"temporarily_unavailable"})", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    testing::Gate refresh;  // outlives the server, whose handler passes it
    SessionWorld w;
    (void)w.app.credentials.save(kOneDriveEntry, "R1");
    held_token_endpoint(w, kMsTokenPath, refresh, c.status, c.answer);
    // An expiry equal to the clock's now already counts as expired, so every caller goes to
    // refresh.
    w.run([&]() -> Task<void> {
      auto session = co_await w.state.sessions.of(ProviderKind::OneDrive)->lock();
      session->access_token = "OLD";
      session->expires_at = w.clock.now();
    }());

    // The first refresh is held until the four other callers wait for the session.
    std::vector<std::future<Result<remote::ProviderClient, std::string>>> calls;
    // start puts each call on its own strand, so the five run concurrently on the runtime's
    // threads.
    for (int i = 0; i < 5; ++i) {
      calls.push_back(w.start(provider_session(w.app, w.state, ProviderKind::OneDrive)));
    }
    // The caller holding the session lock is parked at the gate; four waiters then prove the
    // others queued on the lock before any answer existed.
    ASSERT_TRUE(refresh.wait_for_arrivals(1));
    EXPECT_TRUE(
        eventually([&] { return w.state.sessions.of(ProviderKind::OneDrive)->waiting() == 4; }));
    refresh.open();
    // With 200, the first refresh stores FRESH and the waiters find it valid. With 503, each
    // waiter gets the lock with no valid token and refreshes while the gate is open, making five
    // requests.
    for (auto& call : calls) {
      auto client = call.get();
      EXPECT_EQ(client ? token_of(*client) : "rejected: " + client.error(), c.outcome);
    }
    EXPECT_EQ(w.count(kMsTokenPath), c.refreshes);
    // Neither answer carries a refresh token, so "R1" stays stored.
    EXPECT_EQ(stored(w, kOneDriveEntry), "R1");
  }
}

// A refresh token the service refuses for good (RFC 6749 5.2 invalid_grant; the Microsoft
// identity platform's interaction_required when multi-factor sign-in is due) ends the
// session: later commands and renewals fail at once with the same short text, and the
// refused token is never sent again, nor kept in the credential store.
TEST(ProviderSession, a_refresh_token_refused_for_good_ends_the_session) {
  struct Case {
    ProviderKind kind;
    const char* body;
    const char* text;
  };
  // The text is the error_description when there is one, else the error code; the Microsoft
  // description is cut at its first "\r\n", before the trace and correlation lines.
  const Case cases[] = {
      {ProviderKind::Dropbox,
       R"({"error_description": "refresh token is invalid or revoked", "error": "invalid_grant"})",
       "authentication error: sign-in expired, connect again: refresh token is invalid or revoked"},
      {ProviderKind::OneDrive,
       R"({"error":"interaction_required","error_description":"AADSTS50076: Due to a )"
       R"(configuration change made by your administrator, you must use multi-factor )"
       R"(authentication.\r\nTrace ID: 1\r\nCorrelation ID: 2","error_codes":[50076]})",
       "authentication error: sign-in expired, connect again: AADSTS50076: Due to a configuration "
       "change made by your administrator, you must use multi-factor authentication."},
      {ProviderKind::OneDrive, R"({"error":"invalid_grant"})",
       "authentication error: sign-in expired, connect again: invalid_grant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    SessionWorld w;
    const bool dropbox = c.kind == ProviderKind::Dropbox;
    const char* entry = dropbox ? kDropboxEntry : kOneDriveEntry;
    const char* path = dropbox ? kDropboxTokenPath : kMsTokenPath;
    (void)w.app.credentials.save(entry, "DEAD");
    // Every token request would get this same 400, so a count of 1 shows the later calls never
    // reached the endpoint.
    w.server.reply("POST", path, Reply{400, c.body});
    w.run([&]() -> Task<void> {
      auto& guarded = *w.state.sessions.of(c.kind);
      auto session = co_await guarded.lock();
      session->access_token = "OLD";
      session->expires_at = w.clock.now();
    }());

    // The first call sends the refresh and gets the refusal; the second and third fail at once
    // with the same text, taken from the ended session.
    for (int i = 0; i < 3; ++i) {
      auto client = w.run(provider_session(w.app, w.state, c.kind));
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error(), c.text);
    }
    // token_renewal returns a callable taking the token the range holds; called with "OLD" it
    // reports the ended session without a request.
    auto renewed = w.run(token_renewal(w.app, w.state, c.kind)("OLD"));
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error(), c.text);
    EXPECT_EQ(w.count(path), 1u);
    // The refused token is removed from the store, not only left unused.
    EXPECT_EQ(stored(w, entry), "<none>");
  }
}

// With the body cut off, the refusal cannot be read as invalid_grant: the error is the bare prefix
// with nothing after it, and the session is not treated as ended.
TEST(ProviderSession, a_failing_refresh_answer_whose_body_breaks_off_is_an_authentication_error) {
  for (const auto kind : {ProviderKind::Dropbox, ProviderKind::OneDrive}) {
    SCOPED_TRACE(std::string(provider::to_string(kind)));
    SessionWorld w;
    const bool dropbox = kind == ProviderKind::Dropbox;
    (void)w.app.credentials.save(dropbox ? kDropboxEntry : kOneDriveEntry, "R1");
    w.server.reply("POST", dropbox ? kDropboxTokenPath : kMsTokenPath,
                   Reply{.status = 400, .body = R"({"error":"invalid_grant"})", .cut_body = true});
    auto client = w.run(provider_session(w.app, w.state, kind));
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), "authentication error: ");
  }
}

// Without a stored refresh token nothing can be refreshed: an expired access token is handed out
// as it is, and a missing one is "not authenticated"; neither sends a token request.
TEST(ProviderSession, without_a_refresh_token_sends_no_request) {
  struct Case {
    const char* name;
    std::optional<std::string> access_token;
    bool ok;
    const char* text;  // the token used, or the rejection
  };
  const Case cases[] = {
      {"expired access token is used as it is", "OLD", true, "OLD"},
      {"no access token is not authenticated", std::nullopt, false, "not authenticated"},
  };
  for (const auto kind : {ProviderKind::Dropbox, ProviderKind::OneDrive}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " / " + std::string(provider::to_string(kind)));
      SessionWorld w;
      w.server.reply("POST", kAccountPath,
                     Reply{200, R"({"account_id":"id","email":"e","name":{"display_name":"d"}})"});
      w.run([&]() -> Task<void> {
        auto& guarded = *w.state.sessions.of(kind);
        auto session = co_await guarded.lock();
        session->access_token = c.access_token;
        // One second before now, so the access token is plainly expired.
        session->expires_at = w.clock.now() - 1s;
      }());
      auto client = w.run(provider_session(w.app, w.state, kind));
      ASSERT_EQ(bool(client), c.ok);
      EXPECT_EQ(c.ok ? token_of(*client) : client.error(), c.text);
      EXPECT_EQ(w.count(kMsTokenPath) + w.count(kDropboxTokenPath), 0u);
    }
  }
}

TEST(ProviderSession, a_refresh_answer_that_does_not_decode_leaves_the_session_as_it_was) {
  // Each body fails to decode: no access_token, a fractional or string expires_in, a repeated key,
  // text after the object, and an array instead of an object.
  const char* bodies[] = {R"({"expires_in":5})",
                          R"({"access_token":"A","expires_in":1.5})",
                          R"({"access_token":"A","expires_in":"60"})",
                          R"({"access_token":"A","scope":"x","scope":"y"})",
                          R"({"access_token":"A"} trailing)",
                          "[\"A\",null,null,null]"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    SessionWorld w;
    (void)w.app.credentials.save(kOneDriveEntry, "R1");
    w.server.reply("POST", kMsTokenPath, Reply{200, body});
    auto client = w.run(provider_session(w.app, w.state, ProviderKind::OneDrive));
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), "network error: error decoding response body");
    // Reads the access token under the lock after the failure; it must still be unset.
    auto access = w.run([&]() -> Task<std::optional<std::string>> {
      co_return (co_await w.state.sessions.of(ProviderKind::OneDrive)->lock())->access_token;
    }());
    EXPECT_FALSE(access);
  }
}

// A renewal whose caller is cancelled while its refresh is held still finishes the refresh and
// keeps the rotated tokens.
TEST(TokenRenewal, a_renewal_whose_range_is_cancelled_still_keeps_the_rotated_tokens) {
  SessionWorld w;
  (void)w.app.credentials.save(kOneDriveEntry, "R1");
  testing::Gate refresh;
  held_token_endpoint(w, kMsTokenPath, refresh, 200,
                      R"({"access_token":"A2","refresh_token":"R2","expires_in":3600})");
  w.run([&]() -> Task<void> {
    auto session = co_await w.state.sessions.of(ProviderKind::OneDrive)->lock();
    session->access_token = "A1";
    session->expires_at = w.clock.now() + 1h;
  }());
  const auto renew = token_renewal(w.app, w.state, ProviderKind::OneDrive);
  // Spawned by hand rather than with w.start, so a cancellation slot can be bound to the future.
  auto strand = asio::make_strand(w.runtime.executor());
  auto signal = std::make_shared<asio::cancellation_signal>();
  auto renewed = asio::co_spawn(strand, renew("A1"),
                                asio::bind_cancellation_slot(signal->slot(), asio::use_future));
  ASSERT_TRUE(refresh.wait_for_arrivals(1));
  // The signal is emitted on the same strand the coroutine runs on, since an Asio cancellation
  // slot may only be used from the coroutine's executor.
  asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
  EXPECT_FALSE(renewed.get());  // the range stops waiting while the request is still held
  // Opening the gate after the cancellation lets the held answer reach the refresh, which still
  // holds the session lock.
  refresh.open();

  // The renewal holds the session until its tokens are kept, so the next session finds them.
  auto client = w.run(provider_session(w.app, w.state, ProviderKind::OneDrive));
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(token_of(*client), "A2");
  EXPECT_EQ(stored(w, kOneDriveEntry), "R2");
  EXPECT_EQ(w.count(kMsTokenPath), 1u);
}

// Five renewals of the same token "A1" share one refresh: all five wait in token_renewals, and the
// single 503 answers each of them. Unlike provider_session, no caller retries afterwards.
TEST(TokenRenewal, one_failed_refresh_answers_every_range_waiting_on_it) {
  SessionWorld w;
  (void)w.app.credentials.save(kOneDriveEntry, "R1");
  testing::Gate refresh;
  held_token_endpoint(w, kMsTokenPath, refresh, 503, R"({"error":"temporarily_unavailable"})");
  const auto renew = token_renewal(w.app, w.state, ProviderKind::OneDrive);
  std::vector<std::future<Result<std::string, std::string>>> ranges;
  for (int i = 0; i < 5; ++i) ranges.push_back(w.start(renew("A1")));
  ASSERT_TRUE(refresh.wait_for_arrivals(1));
  EXPECT_TRUE(eventually([&] { return w.state.token_renewals.waiting() == 5; }));
  refresh.open();
  for (auto& range : ranges) {
    auto renewed = range.get();
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error(), R"(authentication error: {"error":"temporarily_unavailable"})");
  }
  EXPECT_EQ(w.count(kMsTokenPath), 1u);
  EXPECT_EQ(stored(w, kOneDriveEntry), "R1");
}

// Both providers' tokens are stored, so the check shows disconnect removes only its own provider's
// entry.
TEST(ProviderDisconnect, removes_the_stored_token_and_empties_the_session) {
  for (const auto kind : {ProviderKind::Dropbox, ProviderKind::OneDrive}) {
    SCOPED_TRACE(std::string(provider::to_string(kind)));
    SessionWorld w;
    (void)w.app.credentials.save(kDropboxEntry, "DR1");
    (void)w.app.credentials.save(kOneDriveEntry, "R1");
    w.run([&]() -> Task<void> {
      auto& guarded = *w.state.sessions.of(kind);
      auto session = co_await guarded.lock();
      session->access_token = "A";
      session->root_namespace_id = "7";
      session->expires_at = w.clock.now() + 1h;
    }());
    ASSERT_TRUE(w.run(provider_disconnect(w.app, w.state, kind)));
    // Twice: nothing stored is no failure.
    ASSERT_TRUE(w.run(provider_disconnect(w.app, w.state, kind)));
    auto again = w.run(provider_session(w.app, w.state, kind));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "not authenticated");
    const bool dropbox = kind == ProviderKind::Dropbox;
    EXPECT_EQ(stored(w, kDropboxEntry), dropbox ? "<none>" : "DR1");
    EXPECT_EQ(stored(w, kOneDriveEntry), dropbox ? "R1" : "<none>");
    // Disconnect sends nothing to the services; it only clears local state.
    EXPECT_EQ(w.server.request_count(), 0u);
  }
}

TEST(ProviderDisconnect, a_failed_delete_still_signs_out_and_reports_the_store_error) {
  SessionWorld w;
  // A store whose remove always fails, to show the session is emptied all the same.
  w.app.credentials.remove = [](std::string_view) -> Result<void, platform::CredentialError> {
    return platform::CredentialError{false, "the keyring is locked"};
  };
  w.run([&]() -> Task<void> {
    (co_await w.state.sessions.of(ProviderKind::OneDrive)->lock())->access_token = "A";
  }());
  auto result = w.run(provider_disconnect(w.app, w.state, ProviderKind::OneDrive));
  ASSERT_FALSE(result);
  // The failure is reported as "token storage error: " followed by the store's message.
  EXPECT_EQ(result.error(), "token storage error: the keyring is locked");
  auto access = w.run([&]() -> Task<std::optional<std::string>> {
    co_return (co_await w.state.sessions.of(ProviderKind::OneDrive)->lock())->access_token;
  }());
  EXPECT_FALSE(access);
}

// Disconnect has to wait for a refresh in flight; otherwise the refresh would store R2 after the
// sign-out had removed R1.
TEST(ProviderDisconnect, waits_for_a_refresh_in_flight_so_its_rotated_token_is_not_kept) {
  testing::Gate refresh;  // outlives the server, whose handler passes it
  SessionWorld w;
  (void)w.app.credentials.save(kOneDriveEntry, "R1");
  held_token_endpoint(w, kMsTokenPath, refresh, 200,
                      R"({"access_token":"A2","refresh_token":"R2","expires_in":3600})");
  // The refresh is held in the server until the sign-out has either queued for the session
  // or (were it not to wait) already ended; only then does the rotated token arrive.
  auto session = w.start(provider_session(w.app, w.state, ProviderKind::OneDrive));
  ASSERT_TRUE(refresh.wait_for_arrivals(1));
  // The condition accepts either case: the disconnect queued on the session lock, or already
  // finished. Only the first keeps R2 out of the store.
  auto signed_out = w.start(provider_disconnect(w.app, w.state, ProviderKind::OneDrive));
  EXPECT_TRUE(eventually([&] {
    return w.state.sessions.of(ProviderKind::OneDrive)->waiting() == 1 ||
           signed_out.wait_for(0s) == std::future_status::ready;
  }));
  refresh.open();
  // The session call finishes with the held answer; the disconnect then runs after it and removes
  // R2 and the session's tokens.
  ASSERT_TRUE(session.get());
  ASSERT_TRUE(signed_out.get());
  EXPECT_EQ(stored(w, kOneDriveEntry), "<none>");
  auto again = w.run(provider_session(w.app, w.state, ProviderKind::OneDrive));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "not authenticated");
}

// With no session, or for Frame.io, provider_account succeeds with an empty value rather than an
// error.
TEST(ProviderAccount, answers_null_without_a_session_and_rejects_a_refused_account_request) {
  SessionWorld w;
  auto none = w.run(provider_account(w.app, w.state, ProviderKind::OneDrive));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto frameio = w.run(provider_account(w.app, w.state, ProviderKind::Frameio));
  ASSERT_TRUE(frameio);
  EXPECT_FALSE(*frameio);

  // A refusal is the service's text; a 401 is renewed first, which without a stored refresh
  // token tells that the provider is not signed in.
  const std::pair<Reply, std::string> refusals[] = {
      {Reply{400, "Error in call to API function", {}, "text/plain"},
       "provider API error: HTTP 400 Bad Request: Error in call to API function"},
      {Reply{401, R"({"error_summary":"expired_access_token/","error":{".tag":)"
                  R"("expired_access_token"}})"},
       "provider API error: not authenticated"},
  };
  // The Dropbox session has an access token but no stored refresh token, so "A" is used as it is
  // and the account request goes out with it.
  for (const auto& [reply, text] : refusals) {
    SCOPED_TRACE(reply.status);
    SessionWorld signed_in;
    signed_in.run([&]() -> Task<void> {
      auto session = co_await signed_in.state.sessions.of(ProviderKind::Dropbox)->lock();
      session->access_token = "A";
      session->root_namespace_id = "7";
    }());
    signed_in.server.reply("POST", kAccountPath, reply);
    auto refused =
        signed_in.run(provider_account(signed_in.app, signed_in.state, ProviderKind::Dropbox));
    ASSERT_FALSE(refused);
    // A 400 gives the status and the service's text; a 401 triggers a renewal, which with no
    // refresh token reports "not authenticated".
    EXPECT_EQ(refused.error(), text);
  }
}

// The email is mail, or userPrincipalName when mail is null; an empty mail stays empty, and a
// missing displayName or email gives "".
TEST(ProviderAccount, reads_the_graph_profile_with_the_mail_or_principal_name) {
  struct Case {
    const char* body;
    provider::AccountInfo expected;
  };
  const Case cases[] = {
      {R"({"id":"u1","displayName":"Ann","mail":null,"userPrincipalName":"ann@x"})",
       {"u1", "ann@x", "Ann", std::nullopt}},
      {R"({"id":"u1","mail":"","userPrincipalName":"ann@x"})", {"u1", "", "", std::nullopt}},
      {R"({"id":"u1"})", {"u1", "", "", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    SessionWorld w;
    w.run([&]() -> Task<void> {
      auto session = co_await w.state.sessions.of(ProviderKind::OneDrive)->lock();
      session->access_token = "A";
      session->expires_at = w.clock.now() + 1h;
    }());
    // The session is valid for an hour, so the only request is this GET of the profile.
    w.server.reply("GET", testing::kMePath, Reply{200, c.body});
    auto account = w.run(provider_account(w.app, w.state, ProviderKind::OneDrive));
    ASSERT_TRUE(account) << account.error();
    ASSERT_TRUE(*account);
    EXPECT_EQ(**account, c.expected);
  }
}

}  // namespace
}  // namespace quarlane::sessions
