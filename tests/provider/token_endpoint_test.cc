// The token endpoint's answer: the strict reader of both forms and the session lifetime.
#include "provider/oauth/token_endpoint.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "provider/oauth/sign_in_provider.h"

namespace quarlane::provider::oauth {
namespace {

// A bare response with only status and body set; headers stay empty.
http::Response answer(int status, std::string body) {
  http::Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Reads with the Dropbox sign-in's token form and log tag.
Result<TokenResponse, OAuthError> read_dropbox(const http::Response& response) {
  return read_token_response(response, kDropboxSignIn.token_form, kDropboxSignIn.log_tag);
}

// Reads with the OneDrive sign-in's token form and log tag; cases run through both readers show
// rules the two forms share.
Result<TokenResponse, OAuthError> read_microsoft(const http::Response& response) {
  return read_token_response(response, kOneDriveSignIn.token_form, kOneDriveSignIn.log_tag);
}

TEST(DropboxTokenResponse, reads_success_and_failure_answers) {
  struct Case {
    int status;
    const char* body;
    const char* error;  // display text, or nullptr for success
  };
  // Six hundred nested arrays inside an otherwise good answer, past the 512-level limit named
  // below.
  const std::string deep =
      R"({"access_token":"A","x":)" + std::string(600, '[') + std::string(600, ']') + "}";
  // Any status from 200 to 299 is read as an answer (201 and 299 pass, 199 and 302 do not), and a
  // failing status shows its raw body after "authentication error: "; a 2xx body is refused when
  // access_token is missing or null, expires_in is not a whole number within signed 64 bits
  // (3600.5, 1e3, "3600" and 2^63 all fail, while null and -5 pass), a key repeats, a field has
  // the wrong type, text follows the object, the top level is not an object, or the bytes are not
  // valid UTF-8.
  const Case cases[] = {
      {200, R"({"access_token":"A","token_type":"bearer","expires_in":14400})", nullptr},
      {201, R"({"access_token":"A"})", nullptr},
      {299, " {\"access_token\":\"A\",\"expires_in\":null}\r\n ", nullptr},
      {200, R"({"access_token":"A","expires_in":-5,"scope":null,"account_id":"dbid:x"})", nullptr},
      {400, R"({"error":"invalid_request"})",
       R"(authentication error: {"error":"invalid_request"})"},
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
  // Only the access token is checked on success; the optional fields are covered by the next test.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    auto token = read_dropbox(answer(c.status, c.body));
    if (c.error == nullptr) {
      ASSERT_TRUE(token) << display_text(token.error());
      EXPECT_EQ(token->access_token, "A");
    } else {
      ASSERT_FALSE(token);
      EXPECT_EQ(display_text(token.error()), c.error);
    }
  }
}

// The refresh token, expiry and account id come back as sent, while stderr gets a single line
// naming the granted scope and neither token.
TEST(DropboxTokenResponse, keeps_the_optional_fields_and_logs_only_the_scope) {
  ::testing::internal::CaptureStderr();
  auto token = read_dropbox(
      answer(200, R"({"access_token":"SECRET-A","refresh_token":"SECRET-R","expires_in":14400,)"
                  R"("scope":"files.content.read","account_id":"dbid:1","uid":"9"})"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->refresh_token.value_or(""), "SECRET-R");
  EXPECT_EQ(token->expires_in.value_or(0), 14400);
  EXPECT_EQ(token->account_id.value_or(""), "dbid:1");
  EXPECT_EQ(log, "[dropbox] granted scopes: files.content.read\n");

  ::testing::internal::CaptureStderr();
  // An answer without a scope writes nothing to stderr.
  ASSERT_TRUE(read_dropbox(answer(200, R"({"access_token":"A"})")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Eight threads read 200 answers each at once; the log must be exactly 1600 copies of the line, so
// no line may be split or interleaved with another.
TEST(DropboxTokenResponse, logs_each_scope_on_a_whole_line_while_other_threads_log) {
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  const std::string line = "[dropbox] granted scopes: files.content.read account_info.read\n";
  ::testing::internal::CaptureStderr();
  // The latch releases all threads together so their writes overlap.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&start] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        (void)read_dropbox(
            answer(200, R"({"access_token":"A","scope":"files.content.read account_info.read"})"));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string log = ::testing::internal::GetCapturedStderr();

  std::string expected;
  for (int i = 0; i < kThreads * kEach; ++i) expected += line;
  // A plain == check so that a failure prints only the first 2000 characters of a long log.
  EXPECT_TRUE(log == expected) << log.substr(0, 2000);
}

// A refusal for good (RFC 6749 5.2 error object; Dropbox answers a revoked refresh token
// 400 {"error_description": "refresh token is invalid or revoked", "error": "invalid_grant"};
// the Microsoft identity platform answers 400 with invalid_grant or interaction_required and
// an error_description of an AADSTS line followed by "\r\nTrace ID: ..." lines) is told
// apart with the service's first line, never its raw JSON; any other failure keeps its body.
TEST(TokenResponse, a_grant_refused_for_good_is_told_by_the_services_own_short_text) {
  struct Case {
    int status;
    const char* body;
    const char* error;
  };
  // Prefix of every refusal for good; each case gives only the text after it.
  const std::string ended = "authentication error: sign-in expired, connect again: ";
  const Case cases[] = {
      {400,
       R"({"error_description": "refresh token is invalid or revoked", "error": "invalid_grant"})",
       "refresh token is invalid or revoked"},
      {400,
       R"({"error":"invalid_grant","error_description":"AADSTS70008: The provided authorization )"
       R"(code or refresh token has expired due to inactivity.\r\nTrace ID: 1\r\nCorrelation ID: )"
       R"(2\r\nTimestamp: 2026-12-14 10:00:00Z","error_codes":[70008]})",
       "AADSTS70008: The provided authorization code or refresh token has expired due to "
       "inactivity."},
      {400,
       R"({"error":"interaction_required","error_description":"AADSTS50076: Due to a )"
       R"(configuration change made by your administrator, you must use multi-factor )"
       R"(authentication.\r\nTrace ID: 1","suberror":"basic_action"})",
       "AADSTS50076: Due to a configuration change made by your administrator, you must use "
       "multi-factor authentication."},
      {401, R"({"error":"invalid_grant"})", "invalid_grant"},
      {400, R"({"error":"invalid_grant","error_description":""})", "invalid_grant"},
      {400, R"({"error":"invalid_grant","error_description":"a\u0007b"})", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Both readers must give the same text, so this rule does not depend on the form.
    for (auto* read : {&read_dropbox, &read_microsoft}) {
      auto token = (*read)(answer(c.status, c.body));
      ASSERT_FALSE(token);
      EXPECT_EQ(display_text(token.error()), ended + c.error);
    }
  }
  // Other refusals and answers that only look alike keep the body as it came.
  for (const char* body : {R"({"error":"invalid_client"})", R"({"error":["invalid_grant"]})",
                           R"(invalid_grant)", R"({"error":"invalid_grant"} x)"}) {
    SCOPED_TRACE(body);
    // An error code other than these two, an error that is not a string, a bare word and an object
    // followed by more text all fall back to the plain error with the body unchanged.
    auto token = read_microsoft(answer(400, body));
    ASSERT_FALSE(token);
    EXPECT_EQ(display_text(token.error()), std::string("authentication error: ") + body);
  }
}

// A token goes into a request header as it came: one holding a line break, another control
// character or anything beyond visible ASCII is no token at all. An access token is the
// bearer credential of RFC 6750 (section 2.1: b64token, ALPHA / DIGIT / "-" / "." / "_" /
// "~" / "+" / "/" followed by "=" padding alone), so a blank or any other character in it
// is refused too; a refresh token only goes into a form body.
TEST(TokenResponse, a_token_holding_anything_but_visible_ascii_is_a_malformed_answer) {
  // Each body must fail as a decoding error: line breaks, NUL, tab or DEL, non-ASCII, a blank, a
  // second credential after a comma, a quote, '!', '=' before the end, a token of padding alone,
  // an empty token, and a refresh token holding a line break or U+2028.
  const char* const refused[] = {
      R"({"access_token":"a\r\nX-Evil: injected\r\nHost: evil"})",
      R"({"access_token":"a\nb"})",
      R"({"access_token":"a\u0000b"})",
      R"({"access_token":"a\tb"})",
      R"({"access_token":"a\u007fb"})",
      "{\"access_token\":\"caf\xC3\xA9\"}",
      R"({"access_token":"a b"})",
      R"({"access_token":" ab"})",
      R"({"access_token":"ab, Basic eA=="})",
      R"({"access_token":"a\"b"})",
      R"({"access_token":"a!b"})",
      R"({"access_token":"a=b"})",
      R"({"access_token":"=="})",
      R"({"access_token":""})",
      R"({"access_token":"A","refresh_token":"r\r\nX-Evil: 1"})",
      R"({"access_token":"A","refresh_token":"r\u2028"})",
  };
  for (const char* body : refused) {
    SCOPED_TRACE(body);
    for (auto* read : {&read_dropbox, &read_microsoft}) {
      auto token = (*read)(answer(200, body));
      ASSERT_FALSE(token);
      EXPECT_EQ(display_text(token.error()), "network error: error decoding response body");
    }
  }
  // Accepted access tokens use only the b64token characters, with '=' only at the end; the refresh
  // token "M.C5 x!~" holds a blank and '!' yet passes, because the b64token rule applies to the
  // access token alone.
  for (const char* token : {"EwB~a.b-c_d/e+f=", "sl.B0aZ9", "a==", "Zz09-._~+/"}) {
    auto plain = read_microsoft(answer(
        200, std::string(R"({"access_token":")") + token + R"(","refresh_token":"M.C5 x!~"})"));
    ASSERT_TRUE(plain) << token << ": " << display_text(plain.error());
    EXPECT_EQ(plain->access_token, token);
  }
}

// A minute is taken off expires_in and anything below 60 is raised to 60: 14400 gives 14340, 121
// gives 61, and 120, 0 and -5 give 60; with no expires_in the given default comes back unchanged.
TEST(SessionLifetime, keeps_a_minute_of_margin_and_never_goes_below_sixty_seconds) {
  struct Case {
    std::optional<std::int64_t> expires_in;
    std::int64_t default_secs, expected;
  };
  const Case cases[] = {{14400, 14340, 14340},
                        {3600, 3540, 3540},
                        {121, 3540, 61},
                        {120, 3540, 60},
                        {0, 3540, 60},
                        {-5, 14340, 60},
                        {std::nullopt, 14340, 14340},
                        {std::nullopt, 3540, 3540}};
  for (const auto& c : cases) {
    EXPECT_EQ(session_lifetime_secs(c.expires_in, c.default_secs), c.expected)
        << c.expires_in.value_or(-999);
  }
  // For INT64_MAX seconds expiry_after gives the clock's largest time point rather than a wrapped
  // value; 60 seconds is added plainly.
  const auto now = runtime::BootClock::now();
  EXPECT_EQ(expiry_after(now, INT64_MAX), runtime::BootClock::time_point::max());
  EXPECT_EQ(expiry_after(now, 60), now + std::chrono::seconds(60));
}

// The Microsoft form passes over account_id even when it holds a number, which the Dropbox form
// refuses, and still reads expires_in.
TEST(MicrosoftTokenResponse, skips_account_id_whatever_its_value) {
  http::Response r;
  r.status = 200;
  r.body = R"({"access_token":"A","account_id":5,"expires_in":3599,"ext_expires_in":3599})";
  auto token = read_microsoft(r);
  ASSERT_TRUE(token) << display_text(token.error());
  EXPECT_FALSE(token->account_id);
  EXPECT_EQ(token->expires_in.value_or(0), 3599);
  // The same body under a 401, without invalid_grant, is a plain authentication error carrying the
  // body as sent.
  r.status = 401;
  auto refused = read_microsoft(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(display_text(refused.error()), "authentication error: " + r.body);
}

}  // namespace
}  // namespace quarlane::provider::oauth
