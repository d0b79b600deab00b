// The Secret Service store, run under tests/platform/with_secret_service.sh.
#include <gtest/gtest.h>

#include "platform/credentials.h"

namespace quarlane::platform {
namespace {

// Each test removes the entries it saved, so the keyring is left without them for the next test.
constexpr char kDropbox[] = "dropbox-refresh-token";
constexpr char kOneDrive[] = "onedrive-refresh-token";

std::string loaded(const CredentialStore& store, const char* entry) {
  auto value = store.load(entry);
  if (value) return *value;
  return value.error().not_found ? "<none>" : "<error: " + value.error().message + ">";
}

TEST(SecretServiceStore, round_trips_a_non_ascii_token_and_overwrites_it) {
  const auto store = system_credentials();
  // The first save makes the next one an overwrite of an existing item.
  ASSERT_TRUE(store.save(kDropbox, "first"));
  const std::string token = "ré-frésh ✓ 令牌 😀";
  auto saved = store.save(kDropbox, token);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(loaded(store, kDropbox), token);
  // A second store sees the same item: the entry lives in the keyring, not in the value.
  EXPECT_EQ(loaded(system_credentials(), kDropbox), token);
  ASSERT_TRUE(store.remove(kDropbox));
}

TEST(SecretServiceStore, refuses_a_token_beyond_the_size_limit_and_keeps_the_old_one) {
  const auto store = system_credentials();
  // 1280 bytes is accepted, and one byte more is refused.
  const std::string longest(1280, 'a');
  ASSERT_TRUE(store.save(kOneDrive, longest));
  EXPECT_EQ(loaded(store, kOneDrive), longest);
  auto too_long = store.save(kOneDrive, std::string(1281, 'b'));
  ASSERT_FALSE(too_long);
  // The refusal is not reported as not found, and its message does not echo the token's bytes.
  EXPECT_FALSE(too_long.error().not_found);
  EXPECT_EQ(too_long.error().message.find("bbbb"), std::string::npos);
  // A failed save leaves the stored value unchanged.
  EXPECT_EQ(loaded(store, kOneDrive), longest);
  ASSERT_TRUE(store.remove(kOneDrive));
}

TEST(SecretServiceStore, entries_are_independent_and_deleting_a_missing_one_is_not_found) {
  const auto store = system_credentials();
  ASSERT_TRUE(store.save(kDropbox, "d"));
  ASSERT_TRUE(store.save(kOneDrive, "o"));
  ASSERT_TRUE(store.remove(kDropbox));
  EXPECT_EQ(loaded(store, kDropbox), "<none>");
  EXPECT_EQ(loaded(store, kOneDrive), "o");
  ASSERT_TRUE(store.remove(kOneDrive));
  // Removing an entry that is already gone fails with not_found set, which distinguishes it from
  // other errors.
  auto again = store.remove(kOneDrive);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().not_found);
}

}  // namespace
}  // namespace quarlane::platform
