// The token endpoint's answer: the strict reader of both forms and the session lifetime.
#include "provider/oauth/token_endpoint.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "provider/oauth/sign_in_provider.h"

namespace quarlane::provider::oauth {
namespace {

http::Response answer(int status, std::string body) {
  http::Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Result<TokenResponse, OAuthError> read_dropbox(const http::Response& response) {
  return read_token_response(response, kDropboxSignIn.token_form, kDropboxSignIn.log_tag);
}

Result<TokenResponse, OAuthError> read_microsoft(const http::Response& response) {
  return read_token_response(response, kOneDriveSignIn.token_form, kOneDriveSignIn.log_tag);
}

TEST(DropboxTokenResponse, reads_success_and_failure_answers) {
  struct Case {
    int status;
    const char* body;
    const char* error;  // display text, or nullptr for success
  };
  const std::string deep =
      R"({"access_token":"A","x":)" + std::string(600, '[') + std::string(600, ']') + "}";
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
  ASSERT_TRUE(read_dropbox(answer(200, R"({"access_token":"A"})")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(DropboxTokenResponse, logs_each_scope_on_a_whole_line_while_other_threads_log) {
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  const std::string line = "[dropbox] granted scopes: files.content.read account_info.read\n";
  ::testing::internal::CaptureStderr();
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
  EXPECT_TRUE(log == expected) << log.substr(0, 2000);
}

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
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(expiry_after(now, INT64_MAX), std::chrono::steady_clock::time_point::max());
  EXPECT_EQ(expiry_after(now, 60), now + std::chrono::seconds(60));
}

TEST(MicrosoftTokenResponse, skips_account_id_whatever_its_value) {
  http::Response r;
  r.status = 200;
  r.body = R"({"access_token":"A","account_id":5,"expires_in":3599,"ext_expires_in":3599})";
  auto token = read_microsoft(r);
  ASSERT_TRUE(token) << display_text(token.error());
  EXPECT_FALSE(token->account_id);
  EXPECT_EQ(token->expires_in.value_or(0), 3599);
  r.status = 401;
  auto refused = read_microsoft(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(display_text(refused.error()), "authentication error: " + r.body);
}

}  // namespace
}  // namespace quarlane::provider::oauth
