// The driver of every provider request: each field of the rule a call names decides what
// is asked again, how long it waits, and what the caller gets; a call's own steps renew its
// token after a 401 and mend an answer by a header, once each.
#include "provider/request/send_under_rule.h"

#include <gtest/gtest.h>

#include <optional>

#include "provider/test_clients.h"
#include "support/fake_server.h"
#include "support/recording.h"
#include "support/test_runtime.h"

namespace quarlane::provider {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::RecordingSleeper;
using testing::Reply;
using testing::run_task;

using provider::DropboxError;
using Sent = Result<http::Response, DropboxError>;

// Retry predicate that asks again after a 503 alone, so a 429 or 500 stands at once under
// busy_rule.
bool only_503(int status) { return status == 503; }

// Runs one unsigned call of `request` under `rule` to completion; every wait the rule asks for
// goes to `sleeper`, whose record the cases compare.
Sent send(RecordingSleeper& sleeper, const RetryRule& rule, http::Request request) {
  return run_task(send_under_rule(
      plain_call<DropboxError>(http::HttpClient::create(), sleeper.sleeper(), std::move(request)),
      rule));
}

// kSignedInRetry with one field changed.
RetryRule busy_rule(int attempts) {
  // Starting from the signed-in rule keeps its other fields as they are; only the attempt count
  // and the retried statuses change.
  RetryRule rule = kSignedInRetry;
  rule.attempts = attempts;
  rule.retry_status = only_503;
  return rule;
}

TEST(SendUnderRule, honours_every_field_of_the_rule) {
  struct Case {
    const char* name;
    RetryRule rule;
    std::vector<Reply> replies;
    std::size_t max_body = http::kDefaultMaxBody;
    int status;  // of the answer handed back; 0 for an HTTP error
    std::string body;
    // Requests the fake server saw, retries included.
    std::size_t requests;
    // The waits asked of the sleeper, in order: they grow by one second per retry unless
    // Retry-After sets one.
    std::vector<std::chrono::milliseconds> waits;
  };
  // Three attempts of 503-only retry without judging the last answer: the third 503 still gets a
  // 3s wait after it and its body is never read, so the body comes back empty.
  RetryRule unread_last = busy_rule(3);
  unread_last.judges_last_answer = false;
  // No status is retried, only a 2xx body longer than its cap; three attempts leave room for the
  // second request.
  RetryRule wrong_length = kNoRetry;
  wrong_length.attempts = 3;
  wrong_length.retries_wrong_length = true;
  // A 503 whose Retry-After of 7 seconds replaces the rule's own first wait of 1s.
  const Reply busy{503, "busy", {{"Retry-After", "7"}}};
  // Worked example: under the signed-in rule, 429 then 500 then 200 takes three requests and waits
  // of 1s and 2s, while an answer that stays 503 takes six requests and five waits of 1s to 5s,
  // after which the sixth answer is read and returned.
  const Case cases[] = {
      {"signed-in: retried until an answer stands",
       kSignedInRetry,
       {Reply{429, "a"}, Reply{500, "b"}, Reply{200, "ok"}},
       http::kDefaultMaxBody,
       200,
       "ok",
       3,
       {1s, 2s}},
      {"signed-in: the last busy answer is read and stands",
       kSignedInRetry,
       {Reply{503, "last"}},
       http::kDefaultMaxBody,
       503,
       "last",
       6,
       {1s, 2s, 3s, 4s, 5s}},
      {"a status the rule does not retry stands at once",
       busy_rule(3),
       {Reply{429, "slow down"}},
       http::kDefaultMaxBody,
       429,
       "slow down",
       1,
       {}},
      {"Retry-After sets the wait",
       busy_rule(2),
       {busy, Reply{200, "ok"}},
       http::kDefaultMaxBody,
       200,
       "ok",
       2,
       {7s}},
      {"a rule that does not judge the last answer waits after it and leaves it unread",
       unread_last,
       {Reply{503, "never read"}},
       http::kDefaultMaxBody,
       503,
       "",
       3,
       {1s, 2s, 3s}},
      {"no retry: one request whatever the answer",
       kNoRetry,
       {Reply{503, "busy"}},
       http::kDefaultMaxBody,
       503,
       "busy",
       1,
       {}},
      {"a 2xx body past its cap is asked again when the rule says so",
       wrong_length,
       {Reply{200, std::string(64, 'x')}, Reply{200, "short"}},
       16,
       200,
       "short",
       2,
       {1s}},
      {"and fails at once when it does not",
       kNoRetry,
       {Reply{200, std::string(64, 'x')}},
       16,
       0,
       "",
       1,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server and sleeper per case, so the counts and waits belong to that case alone.
    FakeServer server;
    RecordingSleeper sleeper;
    // The reply list is replayed in order and its last reply repeats, which is how one 503 answers
    // all six requests.
    testing::serve_exact(server, "GET", "/r", c.replies);
    http::Request request;
    request.url = server.origin() + "/r";
    // The cap on the body read; the two wrong-length cases send 64 bytes against a cap of 16.
    request.max_body_bytes = c.max_body;
    auto sent = send(sleeper, c.rule, request);
    // A status of 0 marks a case whose call must fail rather than hand back an answer.
    if (c.status == 0) {
      EXPECT_FALSE(sent);
    } else {
      ASSERT_TRUE(sent) << sent.error().text;
      EXPECT_EQ(sent->status, c.status);
      EXPECT_EQ(sent->body, c.body);
    }
    EXPECT_EQ(server.request_count(), c.requests);
    EXPECT_EQ(sleeper.waits(), c.waits);
  }
}

TEST(SendUnderRule, asks_an_unreachable_server_again_only_when_the_rule_says_so) {
  std::string gone;
  {
    // The fake server lives only in this block; once it has shut down, requests to its origin are
    // expected to fail to connect.
    FakeServer closed;
    gone = closed.origin() + "/r";
  }
  // With retries_unreachable set, three attempts give two waits of 1s and 2s; the plain signed-in
  // rule gives none, and both end in a Network error.
  RetryRule unreachable = kSignedInRetry;
  unreachable.attempts = 3;
  unreachable.retries_unreachable = true;
  for (const auto& [rule, waits] :
       {std::pair{unreachable, std::vector<std::chrono::milliseconds>{1s, 2s}},
        std::pair{kSignedInRetry, std::vector<std::chrono::milliseconds>{}}}) {
    RecordingSleeper sleeper;
    http::Request request;
    request.url = gone;
    auto sent = send(sleeper, rule, request);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, provider::ClientErrorKind::Network) << sent.error().text;
    EXPECT_EQ(sleeper.waits(), waits);
  }
}

// A signed call sends its bearer's token first, asks the renewal once after a 401 and sends
// again with what it answered, which the bearer keeps; a call mends one answer once by a
// header. Neither resend counts as an attempt of the rule.
TEST(SendUnderRule, renews_a_refused_token_once_and_mends_an_answer_once) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::optional<Result<std::string, std::string>> renewal;  // none: the call cannot renew
    bool mends = false;
    std::string outcome;            // the status that stands, or the error's text
    std::vector<std::string> sent;  // Authorization, and the mended header, of each request
    std::string kept;               // the bearer's token afterwards
  };
  // The refusal every renewal case starts from.
  const Reply refused{401, R"({"error_summary":"expired_access_token/","error":{".tag":)"
                           R"("expired_access_token"}})"};
  const Reply ok{200, "ok"};
  // The status the mend step below answers with X-Root: 2; any other status gets no mended header.
  const Reply unmended{422, "root changed"};
  const auto fresh = success(std::string("fresh"));
  // In the fifth case the 503 uses the first of two attempts and the renewal after the 401 is not
  // counted, so a third request is still sent and its 200 stands.
  const std::vector<Case> cases = {
      {"renewed and sent again",
       {refused, ok},
       fresh,
       false,
       "200",
       {"Bearer old|1", "Bearer fresh|1"},
       "fresh"},
      {"refused again after the renewal",
       {refused},
       fresh,
       false,
       "401",
       {"Bearer old|1", "Bearer fresh|1"},
       "fresh"},
      {"a renewal that fails ends the call",
       {refused, ok},
       fail(std::string("authentication error: no")),
       false,
       "Dropbox API error: authentication error: no",
       {"Bearer old|1"},
       "old"},
      {"without a renewal the 401 stands",
       {refused, ok},
       std::nullopt,
       false,
       "401",
       {"Bearer old|1"},
       "old"},
      {"a renewal is no attempt: 503 then 401 then 200 under two attempts",
       {Reply{503, "busy"}, refused, ok},
       fresh,
       false,
       "200",
       {"Bearer old|1", "Bearer old|1", "Bearer fresh|1"},
       "fresh"},
      {"mended and sent again",
       {unmended, ok},
       std::nullopt,
       true,
       "200",
       {"Bearer old|1", "Bearer old|2"},
       "old"},
      {"mended once only",
       {unmended},
       std::nullopt,
       true,
       "422",
       {"Bearer old|1", "Bearer old|2"},
       "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    RecordingSleeper sleeper;
    testing::serve_exact(server, "POST", "/r", c.replies);
    http::Request request;
    request.method = "POST";
    request.url = server.origin() + "/r";
    // The header the mend step replaces; it shows as |1 or |2 in each recorded request.
    request.headers = {{"X-Root", "1"}};
    // The bearer starts as "old": a successful renewal must leave "fresh" in it, and a failed
    // renewal or a mend must leave it unchanged.
    auto bearer = std::make_shared<BearerToken>("old");
    auto call =
        signed_call<DropboxError>(http::HttpClient::create(), sleeper.sleeper(), bearer, request);
    // Without a renew step the call cannot recover from a 401, which then stands as the answer.
    if (c.renewal) {
      call.renew = renew_step<DropboxError>(
          bearer, [answer = *c.renewal](std::string) -> Task<Result<std::string, std::string>> {
            co_return answer;
          });
    }
    if (c.mends) {
      call.mend = [](const http::Response& answer) -> Task<std::optional<http::Header>> {
        if (answer.status != 422) co_return std::nullopt;
        co_return http::Header{"X-Root", "2"};
      };
    }
    // Only two attempts, so a renewal or mend that used one would leave no room for the last
    // request.
    RetryRule two = kSignedInRetry;
    two.attempts = 2;
    auto sent = run_task(send_under_rule(std::move(call), two));
    // A success is compared by its status and a failure by its display text, so one column holds
    // both.
    EXPECT_EQ(sent ? std::to_string(sent->status) : display_text(sent.error()), c.outcome);
    std::vector<std::string> headers;
    // One entry per request the server saw, in order: Authorization and X-Root joined by '|'.
    for (const auto& r : server.requests()) {
      headers.push_back(r.header("Authorization") + "|" + r.header("X-Root"));
    }
    EXPECT_EQ(headers, c.sent);
    EXPECT_EQ(bearer->current(), c.kept);
  }
}

}  // namespace
}  // namespace quarlane::provider
