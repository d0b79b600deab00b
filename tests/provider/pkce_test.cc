/*
 * Checks the PKCE helpers: a known verifier must give the fixed example challenge, and each of two
 * fresh rounds must give a 43-character verifier and challenge and a 22-character state, all drawn
 * only from the URL-safe base64 alphabet.
 */
#include "provider/oauth/pkce.h"

#include <gtest/gtest.h>

#include <set>

namespace quarlane::provider::oauth {
namespace {

TEST(Pkce, challenge_is_the_s256_of_the_verifier_text_and_values_differ_each_time) {
  // RFC 7636, appendix B.
  EXPECT_EQ(s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  std::set<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    const auto pkce = generate_pkce();
    const auto state = random_state();
    EXPECT_EQ(pkce.verifier.size(), 43u);
    EXPECT_EQ(pkce.challenge.size(), 43u);
    EXPECT_EQ(state.size(), 22u);
    EXPECT_EQ(pkce.challenge, s256_challenge(pkce.verifier));
    for (const auto& text : {pkce.verifier, pkce.challenge, state}) {
      EXPECT_EQ(text.find_first_not_of(
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos);
    }
    seen.insert(pkce.verifier);
    seen.insert(state);
  }
  // Each round inserts one verifier and one state, so four entries means no value repeated across
  // rounds or between kinds.
  EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
}  // namespace quarlane::provider::oauth
