/*
 * Checks the Microsoft sign-in helpers: the authorize URL, the form bodies for the code exchange
 * and the refresh, and reading the token response. Each expected string is spelled out in full, so
 * any change in field order or encoding fails.
 */
#include "onedrive/oauth.h"

#include <gtest/gtest.h>

namespace quarlane::onedrive::oauth {
namespace {

// In this URL the scope's spaces are encoded as %20, while the form bodies below encode them as
// "+". The redirect URI is fully percent-encoded.
TEST(MicrosoftAuthorizeUrl, carries_the_nine_pairs_in_order_with_spaces_as_percent20) {
  EXPECT_EQ(
      authorize_url("https://login.microsoftonline.com/common/oauth2/v2.0/authorize", "CH", "ST"),
      "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?"
      "client_id=" +
          std::string(kClientId) +
          "&response_type=code&"
          "redirect_uri=http%3A%2F%2Flocalhost%3A53682&response_mode=query&"
          "scope=offline_access%20Files.Read%20Files.Read.All%20User.Read&code_challenge=CH&"
          "code_challenge_method=S256&prompt=select_account&state=ST");
}

TEST(MicrosoftTokenRequests, send_the_form_fields_in_order) {
  // Values are form-encoded: "/" in the code becomes %2F, and "+" in the refresh token becomes
  // %2B.
  EXPECT_EQ(code_exchange_body("c/1", "V"),
            "client_id=" + std::string(kClientId) +
                "&grant_type=authorization_code&"
                "code=c%2F1&redirect_uri=http%3A%2F%2Flocalhost%3A53682&code_verifier=V&"
                "scope=offline_access+Files.Read+Files.Read.All+User.Read");
  EXPECT_EQ(refresh_body("R+1"),
            "client_id=" + std::string(kClientId) +
                "&grant_type=refresh_token&"
                "refresh_token=R%2B1&scope=offline_access+Files.Read+Files.Read.All+User.Read");
}

TEST(MicrosoftTokenResponse, skips_account_id_whatever_its_value) {
  http::Response r;
  r.status = 200;
  // account_id arrives as a number, and the token is still read, without an account id. The extra
  // ext_expires_in is ignored.
  r.body = R"({"access_token":"A","account_id":5,"expires_in":3599,"ext_expires_in":3599})";
  auto token = read_token_response(r);
  ASSERT_TRUE(token) << display_text(token.error());
  EXPECT_FALSE(token->account_id);
  EXPECT_EQ(token->expires_in.value_or(0), 3599);
  // The same body with status 401 yields an error whose text is "authentication error: " followed
  // by the raw body.
  r.status = 401;
  auto refused = read_token_response(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(display_text(refused.error()), "authentication error: " + r.body);
}

}  // namespace
}  // namespace quarlane::onedrive::oauth
