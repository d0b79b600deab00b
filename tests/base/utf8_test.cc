/*
 * Checks that utf8_lossy replaces ill-formed UTF-8 with U+FFFD, and that trim_unicode strips
 * Unicode white space from the ends only.
 */
#include <gtest/gtest.h>

#include "base/utf8.h"

namespace quarlane {
namespace {

TEST(Utf8, lossy_decoding_replaces_each_maximal_ill_formed_subpart) {
  // The UTF-8 encoding of U+FFFD, the replacement character.
  const std::string r = "\xEF\xBF\xBD";
  // A truncated sequence that was valid so far becomes one replacement, while surrogates,
  // overlongs and values above U+10FFFF can never be completed, so each of their bytes becomes its
  // own replacement.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},
      {"\xE2\x82", r},  // truncated three-byte sequence: one replacement
      {"\xE2\x82"
       "x",
       r + "x"},
      {"\xED\xA0\x80", r + r + r},          // surrogate code point
      {"\xC0\xAF", r + r},                  // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out) << testing::PrintToString(in);
}

TEST(Utf8, trims_unicode_white_space_at_both_ends_only) {
  EXPECT_EQ(trim_unicode(" \t\n a b \xE3\x80\x80\xC2\xA0"), "a b");
  EXPECT_EQ(trim_unicode("\xE2\x80\x8B"
                         "x"),
            "\xE2\x80\x8B"
            "x");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode("   "), "");
}

}  // namespace
}  // namespace quarlane
