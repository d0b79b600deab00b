/*
 * Tests the refresh-token helpers against an in-memory credential store in one sequence, each step
 * relying on what the previous ones stored: an empty store, an overwrite with non-ASCII text, the
 * size limit, then deletion and the entry's user and target names.
 */
#include "provider/oauth/token_store.h"

#include <gtest/gtest.h>

#include "provider/oauth/sign_in_provider.h"

namespace quarlane::provider::oauth {
namespace {

const std::string_view kEntry = kDropboxSignIn.refresh_token_entry;

TEST(RefreshTokenStore, saves_loads_and_deletes_under_the_provider_entry) {
  auto store = platform::memory_credentials();
  EXPECT_FALSE(load_refresh_token(store, kEntry));
  EXPECT_TRUE(delete_refresh_token(store, kEntry));  // nothing stored is no failure

  ASSERT_TRUE(save_refresh_token(store, kEntry, "first"));
  ASSERT_TRUE(save_refresh_token(store, kEntry, "sécond €"));
  EXPECT_EQ(load_refresh_token(store, kEntry).value_or(""), "sécond €");
  // The store keeps the token under the entry's own name, so a raw load by that name finds it.
  EXPECT_TRUE(store.load("dropbox-refresh-token"));

  const std::string longest(1280, 'x');
  ASSERT_TRUE(save_refresh_token(store, kEntry, longest));
  auto too_long = save_refresh_token(store, kEntry, longest + "y");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, OAuthError::Kind::TokenStore);
  // The failure text must not carry the rejected token, so no run of its x characters may appear.
  EXPECT_EQ(display_text(too_long.error()).find("xxx"), std::string::npos);
  // A refused save leaves the previous 1280-character token in place.
  EXPECT_EQ(load_refresh_token(store, kEntry).value_or(""), longest);
  // Two UTF-16 units per character outside the basic plane.
  std::string emoji;
  for (int i = 0; i < 641; ++i) emoji += "\xF0\x9F\x98\x80";
  // This is refused although it holds only 641 characters, fewer than the 1280 accepted above.
  EXPECT_FALSE(save_refresh_token(store, kEntry, emoji));

  ASSERT_TRUE(delete_refresh_token(store, kEntry));
  EXPECT_FALSE(load_refresh_token(store, kEntry));
  auto entry = token_entry(kEntry);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->user, "dropbox-refresh-token");
  EXPECT_EQ(entry->target, "dropbox-refresh-token." + std::string(platform::kCredentialService));
}

}  // namespace
}  // namespace quarlane::provider::oauth
