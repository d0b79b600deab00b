/*
 * Checks OneDrive address building. Paths are percent-encoded, the children listing URL is built
 * for the root or for a path, and check_graph_address admits only URLs on the client's Graph
 * origin. Each table runs in a loop, with the input streamed on failure.
 */
#include <gtest/gtest.h>

#include "onedrive/client.h"

namespace quarlane::onedrive {
namespace {

TEST(EncodePath, keeps_unreserved_bytes_and_percent_encodes_the_rest) {
  // Letters, digits, "-", ".", "_", "~" and "/" are kept. Every other byte, including each byte of
  // a multibyte character and "%" itself, becomes "%" plus two uppercase hex digits.
  const std::pair<std::string, std::string> cases[] = {
      {"/Docs/a-b.c_d~e/Z9", "/Docs/a-b.c_d~e/Z9"},
      {"a b", "a%20b"},
      {"100%", "100%25"},
      {"a:b#c?d", "a%3Ab%23c%3Fd"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"+&=", "%2B%26%3D"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(client::encode_path(in), out) << in;
}

TEST(ChildrenUrl, uses_the_root_form_for_the_empty_path_and_the_path_form_otherwise) {
  const std::string base = "https://graph.example/v1.0";
  const std::string query =
      "children?$top=200&$select=name,size,folder,file,lastModifiedDateTime,package,remoteItem";
  // Only the empty path takes the root form. "/" and a trailing slash still use the "root:…:/"
  // form, with the path kept as given.
  const std::pair<std::string, std::string> cases[] = {
      {"", base + "/me/drive/root/" + query},
      {"/Docs", base + "/me/drive/root:/Docs:/" + query},
      {"/Docs/", base + "/me/drive/root:/Docs/:/" + query},
      {"/", base + "/me/drive/root:/:/" + query},
      {"/My Files/\xC3\xA9t\xC3\xA9", base + "/me/drive/root:/My%20Files/%C3%A9t%C3%A9:/" + query},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(client::children_url(base, in), out) << in;
}

TEST(CheckGraphAddress, lets_only_the_graph_origin_through) {
  auto c = OneDriveClient::create("t", "https://graph.example/v1.0");
  struct Case {
    std::string url;
    bool allowed;
    provider::ClientErrorKind refused_as;
  };
  using K = provider::ClientErrorKind;
  // Scheme and host match regardless of case, and an explicit 443 matches the default port.
  // Another port, plain http, another host or a userinfo prefix is refused as Api. Input that is
  // not an absolute URL is refused as Network.
  const Case cases[] = {
      {"https://graph.example/v1.0/me/drive/root/delta?token=x", true, K::Api},
      {"HTTPS://GRAPH.example:443/v1.0/next", true, K::Api},
      {"https://graph.example:8443/v1.0/next", false, K::Api},
      {"http://graph.example/v1.0/next", false, K::Api},
      {"https://evil.example/v1.0/next", false, K::Api},
      {"https://graph.example@evil.example/v1.0/next", false, K::Api},
      {"mailto:someone", false, K::Api},
      {"", false, K::Network},
      {"graph.example/v1.0/next", false, K::Network},
  };
  // Named c2 so it does not hide the client c.
  for (const auto& c2 : cases) {
    auto checked = check_graph_address(c, c2.url);
    EXPECT_EQ(static_cast<bool>(checked), c2.allowed) << c2.url;
    if (!checked) {
      EXPECT_EQ(checked.error().kind, c2.refused_as) << c2.url;
    }
  }
}

}  // namespace
}  // namespace quarlane::onedrive
