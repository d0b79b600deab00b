/*
 * Tests of how share links are normalised, parsed and resolved. normalize_share_link trims
 * whitespace and prefixes https unless a lower-case scheme is present. parse_share_link takes the
 * share id and optional folder id from the segments after the first /share/. resolve_share_link
 * returns a link that already parses unchanged and without a request; otherwise it follows
 * redirects from a FakeServer and parses the final address.
 */
#include "frameio/share_link.h"

#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/recording.h"
#include "support/test_runtime.h"

namespace quarlane::frameio {
namespace {

using testing::FakeServer;
using testing::Reply;
using testing::run_task;

TEST(ShareLink, normalisation_trims_and_adds_https_unless_a_lower_case_scheme_is_there) {
  const std::pair<std::string, std::string> cases[] = {
      {"  https://f.io/share/abc \n", "https://f.io/share/abc"},
      {"http://f.io/share/abc", "http://f.io/share/abc"},
      {"f.io/share/abc", "https://f.io/share/abc"},
      {"HTTPS://f.io/share/abc", "https://HTTPS://f.io/share/abc"},
      {"\u00a0f.io\u2003", "https://f.io"},
      {"", "https://"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_share_link(in), out) << in;
}

TEST(ShareLink, parsing_takes_the_segments_after_the_first_share_segment) {
  struct Case {
    std::string path;
    std::string share_or_error;
    std::optional<std::string> folder;
    bool ok;
  };
  // The query and fragment are dropped and percent escapes kept. An empty segment right after the
  // id means no folder, while one before the id means no id. The "share" match is case sensitive.
  const Case cases[] = {
      {"/share/abc", "abc", std::nullopt, true},
      {"/share/abc/", "abc", std::nullopt, true},
      {"/share/abc/def/ghi", "abc", "def", true},
      {"/share/abc//def", "abc", std::nullopt, true},
      {"/reviews/share/abc?x=1#f", "abc", std::nullopt, true},
      {"/share/a%20b/c", "a%20b", "c", true},
      {"/share", "missing share id", std::nullopt, false},
      {"/share//abc", "missing share id", std::nullopt, false},
      {"/Share/abc", "missing /share/ in URL", std::nullopt, false},
      {"/s/abc", "missing /share/ in URL", std::nullopt, false},
      {"", "missing /share/ in URL", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The spaces around each link show that parsing normalises its input first.
    const auto parsed = parse_share_link(" https://f.io" + c.path + " ");
    ASSERT_EQ(bool(parsed), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(parsed->share_id, c.share_or_error) << c.path;
      EXPECT_EQ(parsed->folder_id, c.folder) << c.path;
    } else {
      EXPECT_EQ(parsed.error(), FrameioError::invalid_link(c.share_or_error)) << c.path;
    }
  }
}

TEST(ShareLink, a_text_that_is_no_url_names_itself_in_the_error) {
  const auto parsed = parse_share_link(" not a url");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind, FrameioError::Kind::InvalidLink);
  EXPECT_TRUE(parsed.error().text.starts_with(" not a url: ")) << parsed.error().text;
  // A text with a scheme other than http or https is refused as well.
  EXPECT_FALSE(parse_share_link("mailto:share/abc"));
}

TEST(ShareLink, a_link_that_parses_resolves_to_itself_without_a_request) {
  FakeServer server;
  testing::RecordingSleeper sleeper;
  // The host is the fake server's own, so any request would show up in request_count; a count of 0
  // shows that parsing alone decided.
  const auto host = server.origin().substr(std::string("http://").size());
  auto resolved =
      run_task(resolve_share_link("  " + host + "/share/nothing-there ", sleeper.sleeper()));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, "https://" + host + "/share/nothing-there");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(ShareLink, a_link_that_does_not_parse_resolves_to_its_final_address) {
  FakeServer server;
  testing::RecordingSleeper sleeper;
  // /s/short redirects to a share path that answers 404, yet resolution succeeds, because only the
  // final address is parsed.
  server.reply("GET", "/s/short", Reply{302, "", {{"Location", "/share/abc/fold"}}});
  server.reply("GET", "/share/abc/fold", Reply{404, "gone", {}, "text/html"});
  server.reply("GET", "/s/elsewhere", Reply{301, "", {{"Location", "/login"}}});
  server.reply("GET", "/login", Reply{200, "hi", {}, "text/html"});
  server.reply("GET", "/s/file", Reply{302, "", {{"Location", "file:///etc/passwd"}}});

  auto resolved = run_task(resolve_share_link(server.origin() + "/s/short", sleeper.sleeper()));
  ASSERT_TRUE(resolved) << resolved.error().text;
  EXPECT_EQ(*resolved, server.origin() + "/share/abc/fold");
  // Redirects are followed with the browser User-Agent.
  EXPECT_EQ(server.requests().at(0).header("User-Agent"), kBrowserUserAgent);

  auto elsewhere =
      run_task(resolve_share_link(server.origin() + "/s/elsewhere", sleeper.sleeper()));
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), FrameioError::invalid_link("missing /share/ in URL"));

  // A redirect to a file: URL, and an empty link, both end as Network errors rather than invalid
  // links.
  auto to_file = run_task(resolve_share_link(server.origin() + "/s/file", sleeper.sleeper()));
  ASSERT_FALSE(to_file);
  EXPECT_EQ(to_file.error().kind, FrameioError::Kind::Network) << to_file.error().text;

  auto empty = run_task(resolve_share_link("", sleeper.sleeper()));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, FrameioError::Kind::Network) << empty.error().text;
}

}  // namespace
}  // namespace quarlane::frameio
