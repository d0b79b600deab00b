/*
 * Tests the Content-Range rules used by ranged downloads. parse_content_range reads one header
 * value strictly. content_range_fault judges a 206 answer against the bytes requested and the
 * listed file size, deciding whether a mismatch is worth retrying. whole_file_is_range decides
 * when a plain 200 may stand in for a range.
 */
#include "provider/download/content_range.h"

#include <gtest/gtest.h>

namespace quarlane::provider {
namespace {

// Accepted values tolerate a differently cased unit, whitespace around the whole value, "*" for an
// unknown total, and values up to the uint64 maximum. Rejected values include extra or missing
// spaces, signs, hex digits, first above last, and a last that is not below the total ("bytes
// 0-10/10" fails while "bytes 5-5/6" passes). Also rejected are overflow past uint64, extra fields
// and more than one range.
TEST(ContentRange, reads_only_the_single_range_form_strictly) {
  struct Case {
    std::string value;
    std::optional<ContentRange> read;
  };
  const Case cases[] = {
      {"bytes 0-1023/4096", ContentRange{0, 1023, 4096}},
      {"bytes 4194304-8388607/10485760", ContentRange{4194304, 8388607, 10485760}},
      {"bytes 5-5/6", ContentRange{5, 5, 6}},
      {"bytes 0-9/*", ContentRange{0, 9, std::nullopt}},
      {"Bytes 0-9/10", ContentRange{0, 9, 10}},
      {"bytes 0-9/10 \t", ContentRange{0, 9, 10}},
      {" bytes 0-9/10", ContentRange{0, 9, 10}},
      {"bytes 0-18446744073709551614/18446744073709551615",
       ContentRange{0, 18446744073709551614ull, 18446744073709551615ull}},
      {"", std::nullopt},
      {"bytes", std::nullopt},
      {"bytes ", std::nullopt},
      {"bytes 0-9", std::nullopt},
      {"bytes 0-9/", std::nullopt},
      {"bytes 0-/10", std::nullopt},
      {"bytes -9/10", std::nullopt},
      {"bytes */10", std::nullopt},
      {"bytes=0-9/10", std::nullopt},
      {"bytes  0-9/10", std::nullopt},
      {"bytes 0 -9/10", std::nullopt},
      {"bytes 0-9 /10", std::nullopt},
      {"bytes +0-9/10", std::nullopt},
      {"bytes 0x0-9/10", std::nullopt},
      {"bytes 9-0/10", std::nullopt},
      {"bytes 0-10/10", std::nullopt},
      {"bytes 0-9/9", std::nullopt},
      {"bytes 0-9/-10", std::nullopt},
      {"bytes 0-9/10/11", std::nullopt},
      {"bytes 0-9-10/11", std::nullopt},
      {"bytes 0-9/1*", std::nullopt},
      {"bytes 0-18446744073709551616/18446744073709551617", std::nullopt},
      {"items 0-9/10", std::nullopt},
      {"bytes 0-9/10, bytes 20-29/30", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_content_range(c.value), c.read) << "\"" << c.value << "\"";
  }
}

// Every case asks for bytes 4194304-8388607. A missing, unreadable or mismatched range is a
// retryable "wrong range read". A parsed total that differs from the known size is a non-retryable
// size change. The shorter-file case also has a mismatched range yet reports the size change, so
// the size check wins. With an unknown total or no listed size, only the range itself is compared.
TEST(ContentRange, a_206_is_judged_against_the_bytes_asked_for_and_the_listed_size) {
  struct Case {
    std::string what;
    std::optional<std::string> header;
    std::optional<std::uint64_t> file_size;
    std::optional<std::string> fault;  // its text
    bool retry = false;
  };
  const Case cases[] = {
      {"no header", std::nullopt, 10485760,
       "wrong range read: no Content-Range for bytes 4194304-8388607", true},
      {"the bytes asked for", "bytes 4194304-8388607/10485760", 10485760, std::nullopt},
      {"an unknown total", "bytes 4194304-8388607/*", 10485760, std::nullopt},
      {"no listed size to compare", "bytes 4194304-8388607/99999999", std::nullopt, std::nullopt},
      {"other bytes of the right length", "bytes 5242880-9437183/10485760", 10485760,
       "wrong range read: Content-Range \"bytes 5242880-9437183/10485760\" for bytes "
       "4194304-8388607",
       true},
      {"fewer bytes", "bytes 4194304-8388606/10485760", 10485760,
       "wrong range read: Content-Range \"bytes 4194304-8388606/10485760\" for bytes "
       "4194304-8388607",
       true},
      {"an unreadable header", "bytes 4194304-8388607", 10485760,
       "wrong range read: Content-Range \"bytes 4194304-8388607\" for bytes 4194304-8388607", true},
      {"a longer file", "bytes 4194304-8388607/12582912", 10485760,
       "the remote file's size changed: expected 10485760 bytes, the server has 12582912", false},
      {"a shorter file, its end cut", "bytes 4194304-5242879/5242880", 10485760,
       "the remote file's size changed: expected 10485760 bytes, the server has 5242880", false},
  };
  for (const auto& c : cases) {
    http::Response response;
    response.status = 206;
    if (c.header) response.headers.push_back({"content-range", *c.header});
    const auto fault = content_range_fault(response, 4194304, 8388607, c.file_size);
    // Faults are compared as optional text so that "no fault" and a fault's message fit one
    // expectation; the retry flag is checked only when there is a fault.
    EXPECT_EQ(fault ? std::optional<std::string>(fault->text) : std::nullopt, c.fault) << c.what;
    if (fault) {
      EXPECT_EQ(fault->retry, c.retry) << c.what;
    }
  }
}

// A 200 covers the range only when first is 0 and last + 1 equals a known size. So 0-9 of 10 is
// whole, while 0-9 of 11, of 9 or of an unknown size is not. 0-0 of 0 also fails, because a last
// byte of 0 needs a size of at least 1.
TEST(ContentRange, a_200_stands_only_for_the_range_of_a_whole_file_of_known_size) {
  struct Case {
    std::uint64_t first;
    std::uint64_t last;
    std::optional<std::uint64_t> file_size;
    bool whole;
  };
  const Case cases[] = {
      {0, 9, 10, true},  {0, 0, 1, true},  {0, 9, 11, false}, {0, 9, std::nullopt, false},
      {1, 9, 10, false}, {0, 9, 9, false}, {0, 0, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whole_file_is_range(c.first, c.last, c.file_size), c.whole)
        << c.first << "-" << c.last << " of " << (c.file_size ? std::to_string(*c.file_size) : "?");
  }
}

}  // namespace
}  // namespace quarlane::provider
