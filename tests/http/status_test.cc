/*
 * Checks the HTTP helpers that turn a status into display text, read a Retry-After header as whole
 * seconds, and trim a body for display. Each case table runs in a loop, so adding a case is one
 * more row.
 */
#include <gtest/gtest.h>

#include "http/http.h"

namespace quarlane::http {
namespace {

// Adds the header only when a value is given, so the nullopt row tests a missing header rather
// than an empty one.
Response with_retry_after(std::optional<std::string> value) {
  Response r;
  r.status = 429;
  if (value) r.headers.push_back({"Retry-After", *value});
  return r;
}

// A code with no known phrase, such as 599, still prints the number, followed by a placeholder.
TEST(Status, reason_phrases_follow_the_standard_table) {
  const std::pair<int, std::string> cases[] = {
      {404, "404 Not Found"},
      {409, "409 Conflict"},
      {429, "429 Too Many Requests"},
      {503, "503 Service Unavailable"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_with_reason(status), text);
}

TEST(Status, retry_after_is_read_only_as_a_plain_whole_number) {
  // Only digits, with an optional leading plus, are accepted. Surrounding spaces, a minus sign, a
  // date, a decimal and a 20-digit value too large for uint64 all give nullopt.
  const std::pair<std::optional<std::string>, std::optional<std::uint64_t>> cases[] = {
      {"120", 120},
      {"0", 0},
      {"+7", 7},
      {"5 ", std::nullopt},
      {" 5", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"1.5", std::nullopt},
      {"\x7f", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    // Streams the input so a failing row names it, with "<absent>" for the missing header.
    EXPECT_EQ(retry_after_secs(with_retry_after(value)), expected) << value.value_or("<absent>");
  }
}

TEST(Status, retry_after_uses_the_first_of_several_values) {
  Response r = with_retry_after("3");
  r.headers.push_back({"retry-after", "9"});
  // Only the first Retry-After counts, so the result is 3, not 9.
  EXPECT_EQ(retry_after_secs(r), 3u);
}

TEST(Status, truncate_body_trims_and_cuts_at_300_bytes) {
  const std::string ellipsis = "\xE2\x80\xA6";
  // Surrounding whitespace is trimmed first, leaving 301 'a's. These are cut to 300, and the
  // ellipsis is appended.
  EXPECT_EQ(truncate_body("  " + std::string(301, 'a') + " \n"), std::string(300, 'a') + ellipsis);
  // Exactly 300 bytes is left whole, with no ellipsis.
  EXPECT_EQ(truncate_body(std::string(300, 'b')), std::string(300, 'b'));
  // The trim also removes the multibyte sequences around the word, not only ASCII spaces.
  EXPECT_EQ(truncate_body("\xE2\x80\x83 short \xE3\x80\x80"), "short");
  // Byte 300 falls inside a two-byte character: the partial character is dropped.
  const std::string text = std::string(299, 'c') + "\xC3\xA9" + "tail";
  // 299 'c's plus 2 bytes reach 301, so the cut keeps 299 bytes rather than half a character.
  EXPECT_EQ(truncate_body(text), std::string(299, 'c') + ellipsis);
}

}  // namespace
}  // namespace quarlane::http
