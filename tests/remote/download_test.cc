/*
 * Tests download_range against fake provider servers. They cover the request each client spells
 * (method, path, Range, Authorization and Dropbox's argument and path-root headers), which answers
 * are retried and after which waits, and how 200 and 206 answers are judged against the asked
 * range and the listed file size. They also cover how a 401 is sent once more with a renewed
 * token, and how dropping the call ends it. Nearly every case builds a fresh FakeServer with
 * canned replies and a RecordingSleeper and runs one download to completion through run_task. It
 * then compares the outcome text, the recorded waits and the requests the server saw.
 */
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "provider/download/memory_sink.h"
#include "provider/download/range_context.h"
#include "provider/test_clients.h"
#include "remote/operations.h"
#include "support/fake_server.h"
#include "support/gate.h"
#include "support/recording.h"
#include "support/test_runtime.h"

namespace quarlane::remote {
namespace {

using namespace std::chrono_literals;
using provider::memory_sink;
using provider::ProviderError;
using provider::RangeContext;
using provider::whole_body;
using testing::FakeServer;
using testing::RecordingSleeper;
using testing::Reply;
using testing::run_task;
using testing::serve_exact;

// The Dropbox download path: every Dropbox case registers its canned replies here, under POST.
constexpr const char* kDropboxDownload = "/2/files/download";

// Runs one download_range to completion on the test runtime and yields the range's bytes or its
// error; unlike fetch_in below it passes neither a sink nor a RangeContext.
Result<std::string, ProviderError> fetch(const ProviderClient& client, std::string key,
                                         std::uint64_t start, std::uint64_t end) {
  return run_task(download_range(client, std::move(key), start, end));
}

std::string error_text(const Result<std::string, ProviderError>& result) {
  // A success maps to the fixed text "<success>", so an expected error text compared against a
  // success fails with a readable message instead of reading error() of a success.
  return result ? std::string("<success>") : display_text(result.error());
}

// A 206 answer naming its bytes, first..first + size - 1 of a file of unknown size.
Reply partial(std::string body, std::uint64_t first) {
  const std::string range =
      "bytes " + std::to_string(first) + "-" + std::to_string(first + body.size() - 1) + "/*";
  return Reply{206, std::move(body), {{"Content-Range", range}}, "application/octet-stream"};
}

TEST(DownloadRange, dropbox_sends_the_path_argument_range_and_path_root) {
  FakeServer server;
  RecordingSleeper sleeper;
  serve_exact(server, "POST", kDropboxDownload, {partial(std::string(1048576, 'x'), 0)});
  auto client = testing::dropbox_client(server, sleeper);
  client.root_namespace_id = "42";
  auto bytes = fetch(client, "Photos/a b \xC3\xA9\"q\".jpg", 0, 1048575);
  ASSERT_TRUE(bytes) << error_text(bytes);
  EXPECT_EQ(bytes->size(), 1048576u);
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  // The argument travels in the Dropbox-API-Arg header, so the POST carries no body and, as
  // checked below, no Content-Type.
  EXPECT_EQ(seen.body, "");
  EXPECT_EQ(seen.header("Authorization"), "Bearer dbx-token");
  EXPECT_EQ(seen.header("Dropbox-API-Arg"), R"({"path":"/Photos/a b \u00e9\"q\".jpg"})");
  EXPECT_EQ(seen.header("Range"), "bytes=0-1048575");
  EXPECT_EQ(seen.header("Dropbox-API-Path-Root"), R"({".tag":"root","root":"42"})");
  EXPECT_FALSE(seen.has_header("Content-Type"));
}

TEST(DownloadRange, dropbox_writes_its_argument_as_header_safe_json) {
  // The service reads Dropbox-API-Arg as HTTP header-safe JSON: every character from U+007F
  // up escaped as \uXXXX, a surrogate pair above U+FFFF ("JSON encoding" of its HTTP API
  // documentation); raw UTF-8 there is refused as "could not decode input as JSON".
  struct Case {
    std::string path;
    std::string arg;
  };
  const Case cases[] = {
      {"/\xC3\xA9\xC3\xBC\xC3\xB8", R"({"path":"/\u00e9\u00fc\u00f8"})"},
      {"/\xE6\x97\xA5.jpg", R"({"path":"/\u65e5.jpg"})"},
      {"/\xF0\x9F\x98\x80", R"({"path":"/\ud83d\ude00"})"},
      {"/a\x7F\xC2\x80\xEF\xBF\xBF", R"({"path":"/a\u007f\u0080\uffff"})"},
      {"/q\"\\\t~", R"({"path":"/q\"\\\t~"})"},
  };
  // A fresh server per case, so requests().at(0) is always this case's one request.
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    serve_exact(server, "POST", kDropboxDownload, {partial("abc", 0)});
    auto bytes = fetch(testing::dropbox_client(server, sleeper), c.path, 0, 2);
    ASSERT_TRUE(bytes) << c.arg << ": " << error_text(bytes);
    EXPECT_EQ(server.requests().at(0).header("Dropbox-API-Arg"), c.arg);
  }
}

// Without root_namespace_id the Path-Root header is left out entirely; the range 5-7 is answered
// by a 206 whose Content-Range names exactly bytes 5-7.
TEST(DownloadRange, dropbox_without_a_root_namespace_sends_no_path_root) {
  FakeServer server;
  RecordingSleeper sleeper;
  serve_exact(server, "POST", kDropboxDownload, {partial("abc", 5)});
  auto bytes = fetch(testing::dropbox_client(server, sleeper), "/a", 5, 7);
  ASSERT_TRUE(bytes) << error_text(bytes);
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.header("Dropbox-API-Arg"), R"({"path":"/a"})");
  EXPECT_EQ(seen.header("Range"), "bytes=5-7");
  EXPECT_FALSE(seen.has_header("Dropbox-API-Path-Root"));
}

TEST(DownloadRange, onedrive_gets_the_encoded_content_address_with_authorization_and_range) {
  struct Case {
    std::string key;
    std::string path;
  };
  // The key goes between "root:" and ":/content" with spaces and non-ASCII bytes percent-encoded;
  // a leading slash is not doubled, and an empty key leaves "root::/content".
  const Case cases[] = {
      {"Photos/a.jpg", "/v1.0/me/drive/root:/Photos/a.jpg:/content"},
      {"/Docs/a b \xC3\xA9.txt", "/v1.0/me/drive/root:/Docs/a%20b%20%C3%A9.txt:/content"},
      {"", "/v1.0/me/drive/root::/content"},
  };
  for (const auto& c : cases) {
    FakeServer server;  // no canned reply: only the request matters here
    RecordingSleeper sleeper;
    (void)fetch(testing::onedrive_client(server, sleeper), c.key, 0, 1);
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "GET") << c.key;
    EXPECT_EQ(seen.path, c.path) << c.key;
    EXPECT_EQ(seen.header("Authorization"), "Bearer graph-token") << c.key;
    EXPECT_EQ(seen.header("Range"), "bytes=0-1") << c.key;
  }
}

TEST(DownloadRange, retries_429_and_5xx_with_the_waits_of_the_retry_rule) {
  struct Case {
    const char* name;
    bool onedrive;
    std::vector<Reply> replies;
    std::vector<std::chrono::milliseconds> waits;
    std::string outcome;  // the bytes, or the error's display text
  };
  // Without Retry-After the waits step up by one second per attempt, five at most, so six
  // requests; a Retry-After of 45 is held to 30 s and one of 0 gives no delay; 409 and 404 end the
  // call at once. A body that breaks off does not change whether its status is retried, and a
  // final status keeps its text with an empty body.
  const std::vector<Case> cases = {
      {"dropbox 503 five times then 206",
       false,
       {{503, ""}, {503, ""}, {503, ""}, {503, ""}, {503, ""}, partial("data", 0)},
       {1s, 2s, 3s, 4s, 5s},
       "data"},
      {"graph 429 with Retry-After 45 every time",
       true,
       {{429, "slow down", {{"Retry-After", "45"}}}},
       {30s, 30s, 30s, 30s, 30s},
       "provider API error: HTTP 429 Too Many Requests: slow down"},
      {"graph 500 with Retry-After 0 then 206",
       true,
       {{500, "", {{"Retry-After", "0"}}}, partial("data", 0)},
       {0s},
       "data"},
      {"dropbox 409 is not retried",
       false,
       {{409, R"({"error_summary":"path/not_found/"})"}},
       {},
       R"(provider API error: HTTP 409 Conflict: {"error_summary":"path/not_found/"})"},
      {"graph 404 is not retried",
       true,
       {{404, "gone"}},
       {},
       "provider API error: HTTP 404 Not Found: gone"},
      {"dropbox 503 whose body breaks off is dropped unread, then 206",
       false,
       {{.status = 503, .body = "busy, try later", .cut_body = true}, partial("data", 0)},
       {1s},
       "data"},
      {"graph 404 whose body breaks off keeps its status with an empty body",
       true,
       {{.status = 404, .body = "gone for good", .cut_body = true}},
       {},
       "provider API error: HTTP 404 Not Found: "},
      {"graph 429 whose body breaks off every time",
       true,
       {{.status = 429, .body = "slow down please", .cut_body = true}},
       {1s, 2s, 3s, 4s, 5s},
       "provider API error: HTTP 429 Too Many Requests: "},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    // The key "f" becomes root:/f:/content for OneDrive; serve_exact repeats its last reply, which
    // is how a single 429 reply answers all six requests.
    const std::string path = c.onedrive ? "/v1.0/me/drive/root:/f:/content" : kDropboxDownload;
    serve_exact(server, c.onedrive ? "GET" : "POST", path, c.replies);
    ProviderClient client = c.onedrive ? ProviderClient(testing::onedrive_client(server, sleeper))
                                       : ProviderClient(testing::dropbox_client(server, sleeper));
    auto result = fetch(client, "f", 0, 3);
    EXPECT_EQ(result ? *result : error_text(result), c.outcome) << c.name;
    EXPECT_EQ(sleeper.waits(), c.waits) << c.name;
    // Each recorded wait precedes one more request, so the count is the waits plus the first
    // request.
    EXPECT_EQ(server.request_count(), c.waits.size() + 1) << c.name;
  }
}

// A download with a context: the file's listed size and a token renewal.
Result<std::string, ProviderError> fetch_in(const ProviderClient& client, std::uint64_t start,
                                            std::uint64_t end, RangeContext context) {
  // memory_sink gathers the received bytes into the shared body, and whole_body yields that body
  // as the result's value, so callers compare text exactly as with fetch.
  auto body = std::make_shared<std::string>();
  return run_task(whole_body(
      download_range(client, "/f", start, end, memory_sink(body), std::move(context)), body));
}

TEST(DownloadRange, a_200_answer_stands_only_for_the_range_of_the_whole_file) {
  struct Case {
    const char* name;
    bool onedrive;
    std::uint64_t start;
    std::optional<std::uint64_t> file_size;  // as listed
    std::string body;
    std::string outcome;
  };
  const std::string whole = "the whole file";  // 14 bytes
  const std::string large(3 * 1024 * 1024, 'w');
  const std::string ignored =
      "provider API error: range request returned the full file (Range ignored)";
  // Each asks four bytes from start. A 200 is taken only when start is 0 and the listed size
  // equals the range's length, as in the two "whole file" cases of size 4. Past byte 0, with a
  // longer file or an unknown size, it fails on the one request with no wait. This holds even when
  // the body is exactly four bytes, and in the 3 MiB case it holds before that body's length is
  // judged.
  const Case cases[] = {
      {"graph 200 past byte 0", true, 8388608, 8388612, whole, ignored},
      {"graph 200 past byte 0 is judged before its large body", true, 8388608, 8388612, large,
       ignored},
      {"graph 200 to the first range of a longer file", true, 0, 14, whole, ignored},
      {"graph 200 from byte 0 of a file of unknown size", true, 0, std::nullopt, whole, ignored},
      {"graph 200 to the range of the whole file", true, 0, 4, "abcd", "abcd"},
      {"dropbox 200 past byte 0", false, 8388608, 8388612, whole, ignored},
      {"dropbox 200 past byte 0 of the range's length", false, 8388608, 8388612, "abcd", ignored},
      {"dropbox 200 to the first range of a longer file", false, 0, 14, "abcd", ignored},
      {"dropbox 200 to the range of the whole file", false, 0, 4, "abcd", "abcd"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    serve_exact(server, c.onedrive ? "GET" : "POST",
                c.onedrive ? "/v1.0/me/drive/root:/f:/content" : kDropboxDownload,
                {Reply{200, c.body}});
    ProviderClient client = c.onedrive ? ProviderClient(testing::onedrive_client(server, sleeper))
                                       : ProviderClient(testing::dropbox_client(server, sleeper));
    // end = start + 3; for example start 8388608 asks bytes 8388608-8388611, the last four of a
    // file listed at 8388612 bytes.
    auto result = fetch_in(client, c.start, c.start + 3, RangeContext{c.file_size, {}});
    EXPECT_EQ(result ? *result : error_text(result), c.outcome) << c.name;
    EXPECT_EQ(server.request_count(), 1u) << c.name;
    EXPECT_TRUE(sleeper.waits().empty()) << c.name;
  }
}

TEST(DownloadRange, a_206_naming_other_bytes_or_none_is_retried_and_another_total_fails_at_once) {
  struct Case {
    const char* name;
    bool onedrive;
    std::vector<Reply> replies;
    std::vector<std::chrono::milliseconds> waits;
    std::string outcome;  // the bytes, or the error's display text
  };
  // Every such reply carries the four bytes "data", so only its Content-Range decides the case.
  const auto ranged = [](std::string value) {
    return Reply{206, "data", {{"Content-Range", std::move(value)}}, "application/octet-stream"};
  };
  const std::string shifted =
      R"(provider API error: wrong range read: Content-Range "bytes 8-11/100" for bytes 4-7)";
  const std::string unnamed =
      "provider API error: wrong range read: no Content-Range for bytes 4-7";
  // All cases ask bytes 4-7 of a file listed at 100 bytes. Bytes other than 4-7, a Content-Range
  // without a total such as "bytes 4-7", or none at all are retried on the 1..5 s steps and fail
  // after six requests if they persist. A total other than 100 fails on the first answer with no
  // wait, whichever bytes it names, and a "*" total is accepted.
  const std::vector<Case> cases = {
      {"dropbox other bytes every time",
       false,
       {ranged("bytes 8-11/100")},
       {1s, 2s, 3s, 4s, 5s},
       shifted},
      {"graph other bytes every time",
       true,
       {ranged("bytes 8-11/100")},
       {1s, 2s, 3s, 4s, 5s},
       shifted},
      {"dropbox other bytes once",
       false,
       {ranged("bytes 8-11/100"), ranged("bytes 4-7/100")},
       {1s},
       "data"},
      {"graph an unreadable Content-Range once",
       true,
       {ranged("bytes 4-7"), ranged("bytes 4-7/*")},
       {1s},
       "data"},
      {"dropbox a longer file",
       false,
       {ranged("bytes 4-7/150")},
       {},
       "provider API error: the remote file's size changed: expected 100 bytes, the server has "
       "150"},
      {"graph a shorter file",
       true,
       {ranged("bytes 4-5/6")},
       {},
       "provider API error: the remote file's size changed: expected 100 bytes, the server has 6"},
      {"dropbox without Content-Range, the range's length",
       false,
       {Reply{206, "data"}},
       {1s, 2s, 3s, 4s, 5s},
       unnamed},
      {"graph without Content-Range, the range's length",
       true,
       {Reply{206, "data"}},
       {1s, 2s, 3s, 4s, 5s},
       unnamed},
      {"graph without Content-Range, the wrong length",
       true,
       {Reply{206, "longer data"}},
       {1s, 2s, 3s, 4s, 5s},
       unnamed},
      {"dropbox without Content-Range once",
       false,
       {Reply{206, "wxyz"}, ranged("bytes 4-7/100")},
       {1s},
       "data"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    serve_exact(server, c.onedrive ? "GET" : "POST",
                c.onedrive ? "/v1.0/me/drive/root:/f:/content" : kDropboxDownload, c.replies);
    ProviderClient client = c.onedrive ? ProviderClient(testing::onedrive_client(server, sleeper))
                                       : ProviderClient(testing::dropbox_client(server, sleeper));
    // Listed size 100 and no token renewal.
    auto result = fetch_in(client, 4, 7, RangeContext{100, {}});
    EXPECT_EQ(result ? *result : error_text(result), c.outcome) << c.name;
    EXPECT_EQ(sleeper.waits(), c.waits) << c.name;
    EXPECT_EQ(server.request_count(), c.waits.size() + 1) << c.name;
  }
}

TEST(DownloadRange, a_body_shorter_than_its_range_is_a_cut_body_and_a_longer_one_fails_it) {
  struct Case {
    const char* name;
    bool onedrive;
    Reply reply;
    std::string outcome;  // the error's display text
  };
  // The bytes 0-3 of a file of 4 bytes: a 206 naming them, or a 200 of the whole file.
  const auto named = [](std::string body) {
    return Reply{
        206, std::move(body), {{"Content-Range", "bytes 0-3/4"}}, "application/octet-stream"};
  };
  const auto whole = [](std::string body) {
    return Reply{200, std::move(body), {}, "application/octet-stream"};
  };
  const std::string cut = "network error: short range read: 3 of 4 bytes";
  const std::string longer = "provider API error: long range read: 5 of 4 bytes";
  // Bytes 0-3 of a file listed at 4 bytes: a short body reads as a network error and a long one as
  // a provider API error. In neither case is a second request made or a wait recorded, and a 200
  // of the whole file is measured just as a 206 is.
  const Case cases[] = {
      {"dropbox 206 short", false, named("abc"), cut},
      {"dropbox 206 long", false, named("abcde"), longer},
      {"dropbox 206 empty", false, named(""), "network error: short range read: 0 of 4 bytes"},
      {"dropbox 200 of the whole file, short", false, whole("abc"), cut},
      {"dropbox 200 of the whole file, long", false, whole("abcde"), longer},
      {"graph 206 short", true, named("abc"), cut},
      {"graph 206 long", true, named("abcde"), longer},
      {"graph 200 of the whole file, short", true, whole("abc"), cut},
      {"graph 200 of the whole file, long", true, whole("abcde"), longer},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    serve_exact(server, c.onedrive ? "GET" : "POST",
                c.onedrive ? "/v1.0/me/drive/root:/f:/content" : kDropboxDownload, {c.reply});
    ProviderClient client = c.onedrive ? ProviderClient(testing::onedrive_client(server, sleeper))
                                       : ProviderClient(testing::dropbox_client(server, sleeper));
    auto result = fetch_in(client, 0, 3, RangeContext{4, {}});
    // Every case expects an error, so the text is compared directly.
    EXPECT_EQ(error_text(result), c.outcome) << c.name;
    EXPECT_EQ(server.request_count(), 1u) << c.name;
    EXPECT_TRUE(sleeper.waits().empty()) << c.name;
  }
}

TEST(DownloadRange, a_401_is_sent_once_more_with_a_renewed_token) {
  struct Case {
    const char* name;
    bool onedrive;
    bool can_renew;
    Result<std::string, std::string> renewed;  // what the renewal answers
    std::vector<Reply> replies;
    std::string outcome;                      // the bytes, or the error's display text
    std::vector<std::string> authorizations;  // of the requests, in order
  };
  // The 401's body stays in the final error text when the renewed token is refused too.
  const Reply refused{401, R"({"error":"expired_access_token"})"};
  const Reply bytes = partial("data", 0);
  const std::string still_refused =
      R"(provider API error: HTTP 401 Unauthorized: {"error":"expired_access_token"})";
  const auto fresh = success(std::string("fresh"));
  const std::string sign_in_failed = R"(authentication error: {"error":"invalid_grant"})";
  // A 401 brings at most one renewal, after which the request is sent once more with the new
  // token, and a second 401 then stands. A failing renewal ends the call with its text behind
  // "provider API error: " and sends no second request; without renew_token the first 401 stands.
  const std::vector<Case> cases = {
      {"dropbox renewed",
       false,
       true,
       fresh,
       {refused, bytes},
       "data",
       {"Bearer dbx-token", "Bearer fresh"}},
      {"graph renewed",
       true,
       true,
       fresh,
       {refused, bytes},
       "data",
       {"Bearer graph-token", "Bearer fresh"}},
      {"dropbox refused again",
       false,
       true,
       fresh,
       {refused},
       still_refused,
       {"Bearer dbx-token", "Bearer fresh"}},
      {"graph refused again",
       true,
       true,
       fresh,
       {refused},
       still_refused,
       {"Bearer graph-token", "Bearer fresh"}},
      {"graph whose sign-in cannot be renewed",
       true,
       true,
       fail(sign_in_failed),
       {refused, bytes},
       "provider API error: " + sign_in_failed,
       {"Bearer graph-token"}},
      {"dropbox whose sign-in cannot be renewed",
       false,
       true,
       fail(sign_in_failed),
       {refused, bytes},
       "provider API error: " + sign_in_failed,
       {"Bearer dbx-token"}},
      {"dropbox without a renewal",
       false,
       false,
       fresh,
       {refused, bytes},
       still_refused,
       {"Bearer dbx-token"}},
  };
  for (const auto& c : cases) {
    FakeServer server;
    RecordingSleeper sleeper;
    serve_exact(server, c.onedrive ? "GET" : "POST",
                c.onedrive ? "/v1.0/me/drive/root:/f:/content" : kDropboxDownload, c.replies);
    ProviderClient client = c.onedrive ? ProviderClient(testing::onedrive_client(server, sleeper))
                                       : ProviderClient(testing::dropbox_client(server, sleeper));
    auto asked = std::make_shared<std::vector<std::string>>();
    RangeContext context;
    if (c.can_renew) {
      // Records the token it is handed and answers the case's canned result; asked is a shared
      // pointer so the count survives the lambda being moved into the context.
      context.renew_token = [asked, renewed = c.renewed](
                                std::string refused) -> Task<Result<std::string, std::string>> {
        asked->push_back(std::move(refused));
        co_return renewed;
      };
    }
    auto result = fetch_in(client, 0, 3, std::move(context));
    EXPECT_EQ(result ? *result : error_text(result), c.outcome) << c.name;
    std::vector<std::string> sent;
    for (const auto& r : server.requests()) sent.push_back(r.header("Authorization"));
    EXPECT_EQ(sent, c.authorizations) << c.name;
    EXPECT_EQ(asked->size(), c.can_renew ? 1u : 0u) << c.name;
    if (!asked->empty()) {
      // The renewal is handed the bare token that was refused, without the "Bearer " prefix.
      EXPECT_EQ("Bearer " + asked->front(), c.authorizations.front()) << c.name;
    }
    // No path through a 401 waits on the sleeper.
    EXPECT_TRUE(sleeper.waits().empty()) << c.name;
  }
}

// A 3 MiB body without Content-Range, for a 1024-byte range, fails as a network error whose text
// mentions "larger than".
TEST(DownloadRange, a_body_far_longer_than_its_range_is_cut_off_with_an_error) {
  FakeServer server;
  RecordingSleeper sleeper;
  serve_exact(server, "POST", kDropboxDownload, {Reply{206, std::string(3 * 1024 * 1024, 'z')}});
  auto result = fetch(testing::dropbox_client(server, sleeper), "/f", 0, 1023);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ProviderError::Kind::Network);
  EXPECT_NE(result.error().text.find("larger than"), std::string::npos) << result.error().text;
}

TEST(DownloadRange, a_redirect_to_the_download_host_keeps_range_and_drops_authorization) {
  FakeServer download_host;
  serve_exact(download_host, "POST", "/blob", {partial("abcd", 10)});
  FakeServer api;
  RecordingSleeper sleeper;
  // The API answers 307 to the second server; the client repeats the POST there, keeping Range and
  // leaving out Authorization, and takes its 206 for bytes 10-13.
  serve_exact(api, "POST", kDropboxDownload,
              {Reply{307, "", {{"Location", download_host.origin() + "/blob"}}}});
  auto result = fetch(testing::dropbox_client(api, sleeper), "/f", 10, 13);
  ASSERT_TRUE(result) << error_text(result);
  EXPECT_EQ(*result, "abcd");
  const auto seen = download_host.requests().at(0);
  EXPECT_EQ(seen.header("Range"), "bytes=10-13");
  EXPECT_FALSE(seen.has_header("Authorization"));
}

TEST(DownloadRange, a_failed_connection_is_a_network_error_without_retry) {
  RecordingSleeper sleeper;
  // The server is destroyed when this block ends, leaving an origin where nothing listens, so the
  // connection itself fails.
  std::string closed_origin;
  {
    FakeServer gone;
    closed_origin = gone.origin();
  }
  auto client = onedrive::OneDriveClient::create("t", closed_origin + "/v1.0");
  // The recording sleeper replaces the client's own, so any retry wait would show up in waits().
  client.sleeper = sleeper.sleeper();
  auto result = fetch(client, "/f", 0, 1);
  ASSERT_FALSE(result);
  // rfind at position 0 is zero only when the display text starts with "network error: ".
  EXPECT_EQ(display_text(result.error()).rfind("network error: ", 0), 0u);
  EXPECT_TRUE(sleeper.waits().empty());
}

// A download as the copy engine runs one range: in a task of its own whose co_awaits do not
// throw for a cancel, so the download ends with a value whatever cancels it.
Task<Result<std::string, ProviderError>> range_task(ProviderClient client) {
  co_await asio::this_coro::throw_if_cancelled(false);
  // Yields whatever Result download_range gives, including a Cancelled error after a drop.
  co_return co_await download_range(client, "/f", 0, 1);
}

// Runs a download with the real sleeper, drops it once `ready` has returned (the download
// has reached the state to drop it in), and returns how it ended. The download runs on a
// strand, as tasks do, and is dropped there: a cancellation signal may only be emitted
// where the operation it cancels runs.
std::string drop_when(const ProviderClient& client, const std::function<void()>& ready) {
  // Two runtime threads; the strand serialises the download's steps with the emit posted below.
  runtime::Runtime rt(2);
  const auto strand = asio::make_strand(rt.executor());
  std::promise<std::string> outcome;
  asio::cancellation_signal signal;
  // The completion handler is bound to the signal's slot, so the emitted cancellation reaches the
  // spawned coroutine and the download awaited inside it.
  asio::co_spawn(
      strand, range_task(client),
      asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e,
                                                      Result<std::string, ProviderError> r) {
        // A drop is a Cancelled error, never an exception.
        outcome.set_value(e ? "threw" : !r && r.error().is_cancelled() ? "dropped" : "completed");
      }));
  // Blocks this thread until the download is in the state to drop it in: a request the server
  // holds, or a retry wait begun.
  ready();
  // A terminal cancellation, posted onto the strand the task runs on.
  asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
  auto future = outcome.get_future();
  if (future.wait_for(60s) != std::future_status::ready) return "hung";  // a failure bound
  return future.get();
}

// The real sleeper, announcing each wait at the gate (open, so it only counts) first.
Task<void> announced_sleep(testing::Gate* started, std::chrono::milliseconds duration) {
  // Passing first lets the test see that the wait has begun; the sleep after it is real, so only
  // the cancel can end it within the 60 s bound.
  started->pass();
  co_await runtime::sleep_for(duration);
}

TEST(DownloadRange, dropping_the_call_cancels_its_request_and_its_retry_wait) {
  {  // a request in flight, held by the server until the test ends
    // Left closed until the block's end, so the handler's pass blocks there and the request stays
    // in flight while it is dropped.
    testing::Gate arrived;
    FakeServer server;
    server.handle("POST", kDropboxDownload,
                  [&arrived](const httplib::Request&, httplib::Response& res) {
                    arrived.pass();
                    res.status = 206;
                  });
    RecordingSleeper unused;
    auto client = testing::dropbox_client(server, unused);
    // The download runs with the runtime's own sleeper rather than the recording one.
    client.sleeper = runtime::real_sleeper();
    EXPECT_EQ(drop_when(client, [&] { EXPECT_TRUE(arrived.wait_for_arrivals(1)); }), "dropped");
    // Opening the gate releases the held handler, so the server can stop when the block ends.
    arrived.open();
  }
  {  // a retry wait of 30 s
    FakeServer server;
    // A 503 with Retry-After 30 makes the client wait 30 s before any second request.
    serve_exact(server, "GET", "/v1.0/me/drive/root:/f:/content",
                {Reply{503, "", {{"Retry-After", "30"}}}});
    RecordingSleeper unused;
    auto client = testing::onedrive_client(server, unused);
    testing::Gate waiting;
    // Opened at once, so each pass only counts an arrival and never blocks the sleeper.
    waiting.open();
    client.sleeper = [&waiting](std::chrono::milliseconds d) {
      return announced_sleep(&waiting, d);
    };
    EXPECT_EQ(drop_when(client, [&] { EXPECT_TRUE(waiting.wait_for_arrivals(1)); }), "dropped");
    // Dropped during its first wait, the download never sends a second request.
    EXPECT_EQ(server.request_count(), 1u);
  }
}

}  // namespace
}  // namespace quarlane::remote
