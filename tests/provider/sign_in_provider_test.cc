// The forms of the providers that sign in: authorization addresses and token request
// bodies, byte for byte.
#include "provider/oauth/sign_in_provider.h"

#include <gtest/gtest.h>

#include "config/sign_in.h"
#include "provider/oauth/form_encoding.h"

namespace quarlane::provider::oauth {
namespace {

// The authorization address must list its pairs in the order of the query table, percent-encode
// the redirect URI and join the scopes with %20 rather than the form encoder's '+'.
TEST(DropboxAuthorizeUrl, carries_the_nine_pairs_in_order_with_spaces_as_percent20) {
  const std::string url =
      authorize_url("https://www.dropbox.com/oauth2/authorize", kDropboxSignIn.authorize_query,
                    {.code_challenge = "CH-_", .state = "ST"});
  EXPECT_EQ(url, "https://www.dropbox.com/oauth2/authorize?client_id=" +
                     std::string(config::kDropboxAppKey) +
                     "&response_type=code&"
                     "code_challenge=CH-_&code_challenge_method=S256&"
                     "redirect_uri=http%3A%2F%2Flocalhost%3A53682&token_access_type=offline&"
                     "scope=account_info.read%20files.metadata.read%20files.content.read&"
                     "force_reapprove=true&state=ST");
  // form_encode keeps '*', turns a space into '+', and percent-encodes '+', '~' and each UTF-8
  // byte of é.
  EXPECT_EQ(form_encode("a b+c*~é"), "a+b%2Bc*%7E%C3%A9");
  // Only a literal '+' becomes %20; an encoded %2B stays, so a plus sign in a value is kept apart
  // from a space.
  EXPECT_EQ(replace_plus_with_percent20("a+b%2B"), "a%20b%2B");
}

TEST(MicrosoftAuthorizeUrl, carries_the_nine_pairs_in_order_with_spaces_as_percent20) {
  EXPECT_EQ(authorize_url("https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
                          kOneDriveSignIn.authorize_query, {.code_challenge = "CH", .state = "ST"}),
            "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?"
            "client_id=" +
                std::string(config::kMicrosoftClientId) +
                "&response_type=code&"
                "redirect_uri=http%3A%2F%2Flocalhost%3A53682&response_mode=query&"
                "scope=offline_access%20Files.Read%20Files.Read.All%20User.Read&code_challenge=CH&"
                "code_challenge_method=S256&prompt=select_account&state=ST");
}

// Token request bodies, unlike the authorization address, keep '+' for spaces in the scope and
// encode '/' in the code and '+' in the refresh token.
TEST(MicrosoftTokenRequests, send_the_form_fields_in_order) {
  EXPECT_EQ(form_body(kOneDriveSignIn.code_exchange, {.code = "c/1", .code_verifier = "V"}),
            "client_id=" + std::string(config::kMicrosoftClientId) +
                "&grant_type=authorization_code&"
                "code=c%2F1&redirect_uri=http%3A%2F%2Flocalhost%3A53682&code_verifier=V&"
                "scope=offline_access+Files.Read+Files.Read.All+User.Read");
  // The refresh grant carries no redirect URI or verifier: only the client, the grant type, the
  // token and the scope.
  EXPECT_EQ(form_body(kOneDriveSignIn.refresh_grant, {.refresh_token = "R+1"}),
            "client_id=" + std::string(config::kMicrosoftClientId) +
                "&grant_type=refresh_token&"
                "refresh_token=R%2B1&scope=offline_access+Files.Read+Files.Read.All+User.Read");
}

}  // namespace
}  // namespace quarlane::provider::oauth
