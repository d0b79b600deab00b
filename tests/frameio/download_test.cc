/*
 * Checks how the client downloads a byte range of a share asset. It first asks the GraphQL service
 * for the asset's download address, then sends a Range request to storage. Some failures are
 * retried with waits, and others end the call at once. FakeFrameio plays both the GraphQL service
 * and the storage server, answering queued replies per operation or path, and RecordingSleeper
 * records each wait instead of sleeping. Some tests pass a memory sink and a RangeContext holding
 * the file's size, read the outcome through whole_body, and convert errors with to_provider_error.
 */
#include <gtest/gtest.h>

#include "frameio/client.h"
#include "frameio/fake_frameio.h"
#include "provider/download/memory_sink.h"
#include "provider/download/range_context.h"
#include "support/recording.h"
#include "support/test_runtime.h"

namespace quarlane::frameio {
namespace {

using namespace std::chrono_literals;
using testing::FakeFrameio;
using testing::RecordingSleeper;
using testing::Reply;
using testing::run_task;

class FrameioDownload : public ::testing::Test {
 protected:
  // Every client uses the recording sleeper, so each test can assert exactly which waits its
  // retries made.
  FrameioClient client() {
    return *FrameioClient::from_link("https://f.io/share/abc", fake.graphql_url(),
                                     sleeper.sleeper());
  }
  Result<std::string, FrameioError> download(const FrameioClient& c, std::uint64_t start,
                                             std::uint64_t end, const std::string& id = "a1") {
    return run_task(client::download_range(c, id, start, end));
  }
  // The bytes, or the error's display text after "!".
  std::string bytes(const FrameioClient& c, std::uint64_t start, std::uint64_t end) {
    auto r = download(c, start, end);
    return r ? *r : "!" + display_text(r.error());
  }
  // Five thousand filler bytes come before ten digits, so a range starting at 5000 reads digits
  // and shows which offsets were served.
  std::string content = std::string(5000, 'q') + "0123456789";
  FakeFrameio fake;
  RecordingSleeper sleeper;
};

// Two ranges of the same asset need only one address lookup, so the address is kept between calls
// on one client. The storage request sends the inclusive range as bytes=5000-5004 and none of the
// browser, authorization or share headers.
TEST_F(FrameioDownload, asks_the_service_once_per_asset_and_sends_only_the_range_header) {
  fake.download_url("a1", fake.storage.origin() + "/file?sig=1");
  fake.stored_file("/file", content);
  const auto c = client();
  EXPECT_EQ(bytes(c, 5000, 5004), "01234");
  EXPECT_EQ(bytes(c, 0, 9), content.substr(0, 10));
  EXPECT_EQ(fake.count("GetAssetsForDownload"), 1u);
  EXPECT_EQ(fake.bodies("GetAssetsForDownload")[0]["variables"], (Json{{"assetIds", {"a1"}}}));

  const auto get = fake.storage.requests().at(0);
  EXPECT_EQ(get.path, "/file?sig=1");
  EXPECT_EQ(get.header("Range"), "bytes=5000-5004");
  for (const char* name : {"User-Agent", "Authorization", "x-frameio-share-authentication"}) {
    EXPECT_FALSE(get.has_header(name)) << name;
  }
  EXPECT_TRUE(sleeper.waits().empty());
}

// The first lookup gives an address that answers 403, and the second gives a working one. The 403
// drops the kept address and waits 200 ms, and the retry looks the address up again. The next
// range reuses the new address, so there are two lookups in all.
TEST_F(FrameioDownload, a_403_drops_the_address_and_the_next_attempt_fetches_a_new_one) {
  fake.reply(
      "GetAssetsForDownload",
      Reply{200, Json{{"data",
                       {{"assets",
                         {{{"media",
                            {{"original", {{"downloadUrl", fake.storage.origin() + "/old"}}}}}}}}}}}
                     .dump()});
  fake.reply(
      "GetAssetsForDownload",
      Reply{200, Json{{"data",
                       {{"assets",
                         {{{"media",
                            {{"original", {{"downloadUrl", fake.storage.origin() + "/new"}}}}}}}}}}}
                     .dump()});
  fake.storage_reply("/old", Reply{403, "expired"});
  fake.stored_file("/new", content);
  const auto c = client();
  EXPECT_EQ(bytes(c, 5005, 5009), "56789");
  EXPECT_EQ(bytes(c, 5000, 5001), "01");
  EXPECT_EQ(fake.count("GetAssetsForDownload"), 2u);
  EXPECT_EQ(sleeper.waits(), std::vector<std::chrono::milliseconds>{200ms});
}

// A 503, 429 or 403 is retried until five storage requests have failed. The waits rise by 200 ms,
// from 200 to 1000 ms, and the last error is returned. The error text quotes no body, as the 503
// carrying "busy" and the 3 MiB body show.
TEST_F(FrameioDownload, retryable_failures_wait_200_to_1000_ms_then_give_the_last_error) {
  struct Case {
    Reply reply;
    std::string error;
    std::uint64_t start = 0;
  };
  const Case cases[] = {
      {Reply{503, "busy"}, "Frame.io API error: HTTP 503 Service Unavailable"},
      {Reply{429, ""}, "Frame.io API error: HTTP 429 Too Many Requests"},
      {Reply{403, ""}, "Frame.io API error: signed URL expired (403)"},
      {Reply{503, std::string(3 * 1024 * 1024, 'b')},
       "Frame.io API error: HTTP 503 Service Unavailable", 4194304},
  };
  for (const auto& c : cases) {
    FakeFrameio fake;
    RecordingSleeper sleeper;
    fake.download_url("a1", fake.storage.origin() + "/file");
    fake.storage_reply("/file", c.reply);
    auto client =
        *FrameioClient::from_link("https://f.io/share/abc", fake.graphql_url(), sleeper.sleeper());
    auto result = run_task(client::download_range(client, "a1", c.start, c.start + 9));
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(display_text(result.error()), c.error);
    EXPECT_EQ(sleeper.waits(),
              (std::vector<std::chrono::milliseconds>{200ms, 400ms, 600ms, 800ms, 1000ms}))
        << c.error;
    EXPECT_EQ(fake.storage.request_count(), 5u) << c.error;
  }
}

// The received length must equal the range's length, whether the answer is a 206 naming the range
// or a 200 for a file that ends where the range does. For example, 1048000 of 1048576 bytes is
// reported as short and 11 of 10 as long, each after five waits.
TEST_F(FrameioDownload, an_answer_of_the_wrong_length_is_retried_and_then_reported_short_or_long) {
  struct Case {
    int status;  // a 206 naming the range, or a 200 of the whole file
    std::uint64_t start;
    std::uint64_t end;
    std::string body;
    std::string text_start;  // the received length of a body cut off at the cap varies
    std::string text_end;
  };
  const auto naming = [](std::uint64_t start, std::uint64_t end) {
    return std::vector<std::pair<std::string, std::string>>{
        {"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/*"}};
  };
  const Case cases[] = {
      {206, 0, 1048575, std::string(1048000, 'x'),
       "provider API error: short range read: 1048000 of 1048576 bytes", ""},
      {206, 4194304, 4194313, std::string(3 * 1024 * 1024, 'x'),
       "provider API error: long range read: ", " of 10 bytes"},
      {200, 0, 9, "012345678", "provider API error: short range read: 9 of 10 bytes", ""},
      {200, 0, 9, "0123456789+", "provider API error: long range read: 11 of 10 bytes", ""},
  };
  for (const auto& c : cases) {
    FakeFrameio fake;
    RecordingSleeper sleeper;
    fake.download_url("a1", fake.storage.origin() + "/file");
    fake.storage_reply("/file",
                       Reply{c.status, c.body,
                             c.status == 206 ? naming(c.start, c.end)
                                             : std::vector<std::pair<std::string, std::string>>{}});
    auto client =
        *FrameioClient::from_link("https://f.io/share/abc", fake.graphql_url(), sleeper.sleeper());
    // The sink and whole_body are handed the same string.
    auto body = std::make_shared<std::string>();
    // The file ends with the range: a 200 is then the whole file.
    auto result = run_task(provider::whole_body(
        client::download_range(client, "a1", c.start, c.end, provider::memory_sink(body),
                               provider::RangeContext{c.end + 1, {}}),
        body));
    ASSERT_FALSE(result) << c.text_start;
    const std::string text = display_text(to_provider_error(result.error()));
    EXPECT_TRUE(text.starts_with(c.text_start) && text.ends_with(c.text_end)) << text;
    EXPECT_EQ(sleeper.waits().size(), 5u) << text;
  }
}

// A 206 must name exactly the bytes asked for. Other bytes with the same total, or no
// Content-Range at all, are retried: a later right answer passes, and after five waits the error
// names what came back. A total other than the known 8388608 means the file changed and fails with
// no wait. A total of * is accepted.
TEST_F(FrameioDownload,
       a_206_naming_other_bytes_or_none_is_retried_and_another_total_fails_at_once) {
  struct Case {
    std::string what;
    std::vector<Reply> replies;  // the last keeps answering
    std::string outcome;         // bytes, or "!" and the display text
    std::size_t waits;
  };
  const std::string ten = "0123456789";
  // Every reply carries the right ten bytes, so the cases differ only in the Content-Range header.
  const auto with_range = [&](const std::string& value) {
    return Reply{206, ten, {{"Content-Range", value}}, "application/octet-stream"};
  };
  const std::vector<Case> cases = {
      {"other bytes of the right length every time",
       {with_range("bytes 4194314-4194323/8388608")},
       "!provider API error: wrong range read: Content-Range \"bytes 4194314-4194323/8388608\" for "
       "bytes 4194304-4194313",
       5},
      {"other bytes once, then the bytes asked for",
       {with_range("bytes 0-9/8388608"), with_range("bytes 4194304-4194313/8388608")},
       ten,
       1},
      {"a longer file",
       {with_range("bytes 4194304-4194313/9437184")},
       "!provider API error: the remote file's size changed: expected 8388608 bytes, the server "
       "has 9437184",
       0},
      {"no Content-Range every time",
       {Reply{206, ten}},
       "!provider API error: wrong range read: no Content-Range for bytes 4194304-4194313",
       5},
      {"no Content-Range once", {Reply{206, ten}, with_range("bytes 4194304-4194313/*")}, ten, 1},
  };
  for (const auto& c : cases) {
    FakeFrameio fake;
    RecordingSleeper sleeper;
    fake.download_url("a1", fake.storage.origin() + "/file");
    for (const auto& r : c.replies) fake.storage_reply("/file", r);
    auto client =
        *FrameioClient::from_link("https://f.io/share/abc", fake.graphql_url(), sleeper.sleeper());
    auto body = std::make_shared<std::string>();
    auto result = run_task(provider::whole_body(
        client::download_range(client, "a1", 4194304, 4194313, provider::memory_sink(body),
                               provider::RangeContext{8388608, {}}),
        body));
    EXPECT_EQ(result ? *result : "!" + display_text(to_provider_error(result.error())), c.outcome)
        << c.what;
    EXPECT_EQ(sleeper.waits().size(), c.waits) << c.what;
  }
}

// These answers are final, with one storage request and no wait. Without a file size, a 200 is
// reported as an ignored Range whatever its length. A 404 quotes its body cut to 300 characters
// plus an ellipsis, except in the last case, whose extra reply flag leaves nothing after the
// status.
TEST_F(FrameioDownload, final_answers_end_the_call_at_once) {
  const std::string html = "<html>" + std::string(400, 'h') + "</html>";
  struct Case {
    std::uint64_t start;
    Reply reply;
    std::string outcome;  // bytes, or "!" and the display text
  };
  const Case cases[] = {
      {0, Reply{200, "the whole file, longer than asked"},
       "!Frame.io API error: range request returned the full file (Range ignored)"},
      {4194304, Reply{200, "the whole file"},
       "!Frame.io API error: range request returned the full file (Range ignored)"},
      {4194304, Reply{200, std::string(3 * 1024 * 1024, 'z')},
       "!Frame.io API error: range request returned the full file (Range ignored)"},
      {0, Reply{404, html, {}, "text/html"},
       "!Frame.io API error: HTTP 404 Not Found: " + html.substr(0, 300) + "\u2026"},
      {10, Reply{404, html, {}, "text/html"},
       "!Frame.io API error: HTTP 404 Not Found: " + html.substr(0, 300) + "\u2026"},
      {10, Reply{404, html, {}, "text/html", true}, "!Frame.io API error: HTTP 404 Not Found: "},
  };
  for (const auto& c : cases) {
    FakeFrameio fake;
    RecordingSleeper sleeper;
    fake.download_url("a1", fake.storage.origin() + "/file");
    fake.storage_reply("/file", c.reply);
    auto client =
        *FrameioClient::from_link("https://f.io/share/abc", fake.graphql_url(), sleeper.sleeper());
    auto result = run_task(client::download_range(client, "a1", c.start, c.start + 9));
    if (c.outcome.starts_with("!")) {
      ASSERT_FALSE(result) << c.outcome;
      EXPECT_EQ(display_text(result.error()), c.outcome.substr(1));
    } else {
      ASSERT_TRUE(result) << result.error().text;
      EXPECT_EQ(*result, c.outcome);
    }
    EXPECT_TRUE(sleeper.waits().empty()) << c.outcome;
    EXPECT_EQ(fake.storage.request_count(), 1u) << c.outcome;
  }
}

// A 200 passes only when the range runs from 0 to the last byte of a known size: 0-9 of 10 bytes
// gives the ten digits. A shorter range, an unknown size, a 20-byte file, or a range starting at 6
// is reported as an ignored Range, with no retry.
TEST_F(FrameioDownload, a_200_stands_only_for_the_range_of_the_whole_file) {
  struct Case {
    std::uint64_t start;
    std::uint64_t end;
    std::optional<std::uint64_t> file_size;
    std::string outcome;  // bytes, or "!" and the display text
  };
  const std::string ten = "0123456789";
  const std::string ignored =
      "!Frame.io API error: range request returned the full file (Range ignored)";
  const Case cases[] = {
      {0, 9, 10, ten},     {0, 3, 10, ignored}, {0, 9, std::nullopt, ignored},
      {0, 9, 20, ignored}, {6, 9, 10, ignored},
  };
  for (const auto& c : cases) {
    FakeFrameio fake;
    RecordingSleeper sleeper;
    fake.download_url("a1", fake.storage.origin() + "/file");
    fake.storage_reply("/file", Reply{200, ten, {}, "application/octet-stream"});
    auto client =
        *FrameioClient::from_link("https://f.io/share/abc", fake.graphql_url(), sleeper.sleeper());
    auto body = std::make_shared<std::string>();
    auto result = run_task(provider::whole_body(
        client::download_range(client, "a1", c.start, c.end, provider::memory_sink(body),
                               provider::RangeContext{c.file_size, {}}),
        body));
    const std::string what = std::to_string(c.start) + "-" + std::to_string(c.end);
    EXPECT_EQ(result ? *result : "!" + display_text(result.error()), c.outcome) << what;
    EXPECT_TRUE(sleeper.waits().empty()) << what;
    EXPECT_EQ(fake.storage.request_count(), 1u) << what;
  }
}

// Failures at the lookup end the call with no wait and no storage request. A folder asset without
// media, or no asset at all, means there is no address. A NOT_FOUND error becomes path not found,
// and a file or ftp scheme is refused because only http and https are allowed.
TEST_F(FrameioDownload, service_failures_and_unusable_addresses_end_the_call_without_a_request) {
  struct Case {
    std::string answer;
    std::string display;
  };
  const Case cases[] = {
      {R"({"data":{"assets":[{"id":"a1","__typename":"FolderAsset","itemCount":3}]}})",
       "provider API error: no download URL for asset a1"},
      {R"({"data":{"assets":[]}})", "provider API error: no download URL for asset a1"},
      {R"({"errors":[{"code":"NOT_FOUND","message":"asset a1"}]})", "path not found: asset a1"},
      {R"({"data":{"assets":[{"media":{"original":{"downloadUrl":"file:///etc/passwd"}}}]}})",
       "provider API error: download URL for asset a1 is not an http or https address"},
      {R"({"data":{"assets":[{"media":{"original":{"downloadUrl":"ftp://h/x"}}}]}})",
       "provider API error: download URL for asset a1 is not an http or https address"},
  };
  for (const auto& c : cases) {
    FakeFrameio fake;
    RecordingSleeper sleeper;
    fake.reply("GetAssetsForDownload", Reply{200, c.answer});
    auto client =
        *FrameioClient::from_link("https://f.io/share/abc", fake.graphql_url(), sleeper.sleeper());
    auto result = run_task(client::download_range(client, "a1", 0, 9));
    ASSERT_FALSE(result) << c.answer;
    EXPECT_EQ(display_text(to_provider_error(result.error())), c.display);
    EXPECT_TRUE(sleeper.waits().empty());
    EXPECT_EQ(fake.storage.request_count(), 0u);
  }
}

// Nothing listens on port 1, so every storage attempt is refused. The refusal is retried with five
// waits and then reported with the Network kind.
TEST_F(FrameioDownload, a_refused_connection_is_retried_as_a_network_error) {
  fake.download_url("a1", "http://127.0.0.1:1/file");
  auto result = download(client(), 0, 9);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, FrameioError::Kind::Network);
  EXPECT_EQ(sleeper.waits().size(), 5u);
}

}  // namespace
}  // namespace quarlane::frameio
