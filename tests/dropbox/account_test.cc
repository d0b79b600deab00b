/*
 * Checks that account_from_text turns a Dropbox account answer into provider::AccountInfo and
 * rejects answers that lack a needed member. Each case pairs a JSON body with the expected
 * account, or with nullopt when the body must be refused.
 */
#include "dropbox/account.h"

#include <gtest/gtest.h>

namespace quarlane::dropbox {
namespace {

TEST(DropboxAccount, maps_the_account_answer_and_rejects_incomplete_ones) {
  struct Case {
    const char* body;
    std::optional<provider::AccountInfo> expected;  // nullopt: malformed
  };
  // Unknown members such as "x" are ignored, and a null root_info gives no namespace id. root_info
  // with a tag gives its root_namespace_id, here "42". An empty root_info, a missing email or a
  // name without display_name is refused.
  const Case cases[] = {
      {R"({"account_id":"dbid:1","email":"a@b","name":{"display_name":"Ann","x":1}})",
       provider::AccountInfo{"dbid:1", "a@b", "Ann", std::nullopt}},
      {R"({"account_id":"dbid:1","email":"a@b","name":{"display_name":"Ann"},"root_info":null})",
       provider::AccountInfo{"dbid:1", "a@b", "Ann", std::nullopt}},
      {R"({"account_id":"dbid:1","email":"a@b","name":{"display_name":"Ann"},)"
       R"("root_info":{".tag":"user","root_namespace_id":"42","home_namespace_id":"42"}})",
       provider::AccountInfo{"dbid:1", "a@b", "Ann", "42"}},
      {R"({"account_id":"dbid:1","email":"a@b","name":{"display_name":"Ann"},"root_info":{}})",
       std::nullopt},
      {R"({"account_id":"dbid:1","name":{"display_name":"Ann"}})", std::nullopt},
      {R"({"account_id":"dbid:1","email":"a@b","name":{}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto account = account_from_text(c.body);
    if (c.expected) {
      // ASSERT returns from the whole test, so one failed case stops the cases after it.
      ASSERT_TRUE(account) << display_text(account.error());
      EXPECT_EQ(*account, *c.expected);
    } else {
      ASSERT_FALSE(account);
      // rfind with start position 0 only matches at the front, so this checks that the error text
      // begins with the prefix and allows any detail after it.
      EXPECT_EQ(
          display_text(account.error()).rfind("Dropbox API error: malformed account response: ", 0),
          0u)
          << display_text(account.error());
    }
  }
}

}  // namespace
}  // namespace quarlane::dropbox
