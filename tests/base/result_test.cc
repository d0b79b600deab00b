#include "base/result.h"

#include <gtest/gtest.h>

#include <string>

namespace quarlane {
namespace {

// A copy is the same result, even where a bool could be built from the Result itself
// (through its explicit operator bool) and so read it as a value or an error.
TEST(Result, a_copy_keeps_the_value_or_error_it_was_made_from) {
  Result<bool, std::string> failed = fail(std::string("gone"));
  const Result<bool, std::string> failed_copy = failed;
  ASSERT_FALSE(failed_copy.has_value());
  EXPECT_EQ(failed_copy.error(), "gone");

  Result<bool, std::string> held = success(false);
  const Result<bool, std::string> held_copy = held;
  ASSERT_TRUE(held_copy.has_value());
  EXPECT_FALSE(*held_copy);

  Result<std::string, bool> named = success(std::string("a"));
  const Result<std::string, bool> named_copy = named;
  ASSERT_TRUE(named_copy.has_value());
  EXPECT_EQ(*named_copy, "a");

  Result<void, bool> done;
  const Result<void, bool> done_copy = done;
  EXPECT_TRUE(done_copy.has_value());
}

}  // namespace
}  // namespace quarlane
