/*
 * Builds the OneDrive Graph client and sends its GET requests, refusing any address outside the
 * Graph origin before the bearer token is attached. graph_fetch checks the address and sends a
 * signed call under the given retry rule. It returns the body as lossy UTF-8, or a GraphFailure
 * that keeps the status and body of a failed answer; graph_get_text keeps only the error.
 * encode_path and children_url build folder addresses.
 */
#include "onedrive/client.h"

#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <cctype>

#include "provider/request/send_under_rule.h"

namespace quarlane::onedrive {
namespace {

// The package and remoteItem facets are asked for so that such items are told apart.
constexpr std::string_view kChildrenSelect =
    "name,size,folder,file,lastModifiedDateTime,package,remoteItem";

// Lowercases byte by byte, so scheme and host compare without regard to case.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct Origin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  // An address without an authority has no origin and is refused.
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  Origin origin{lower(std::string(parsed->scheme())), lower(parsed->host()), parsed->port_number()};
  if (!parsed->has_port()) origin.port = boost::urls::default_port(parsed->scheme_id());
  return origin;
}

}  // namespace

OneDriveClient OneDriveClient::create(std::string access_token, std::string graph_base,
                                      http::ClientOptions http_options,
                                      provider::TokenRenewal renewal) {
  OneDriveClient c;
  c.http = http::HttpClient::create(std::move(http_options));
  c.bearer = std::make_shared<provider::BearerToken>(std::move(access_token), std::move(renewal));
  c.graph_base = std::move(graph_base);
  return c;
}

Result<void, OneDriveError> check_graph_address(const OneDriveClient& client,
                                                const std::string& url) {
  // A relative or unparsable address is reported as a network error, before the origin check.
  if (!boost::urls::parse_absolute_uri(url)) {
    return OneDriveError::network("error sending request for url (" + url +
                                  "): not an absolute address");
  }
  const auto target = origin_of(url);
  const auto graph = origin_of(client.graph_base);
  // An address with no origin on either side is also refused, so a malformed graph_base blocks
  // every request.
  if (!target || !graph || !(*target == *graph)) {
    return OneDriveError::api("refusing to send the access token outside the Graph endpoint: " +
                              url);
  }
  return {};
}

Task<Result<std::string, OneDriveError>> graph_get_text(const OneDriveClient& client,
                                                        std::string url, provider::RetryRule rule) {
  auto text = co_await graph_fetch(client, std::move(url), rule);
  if (!text) co_return std::move(text.error().error);
  co_return std::move(*text);
}

Task<Result<std::string, GraphFailure>> graph_fetch(const OneDriveClient& client, std::string url,
                                                    provider::RetryRule rule) {
  if (auto checked = check_graph_address(client, url); !checked) {
    co_return GraphFailure{checked.error()};
  }
  http::Request request;
  request.url = std::move(url);
  // Graph answers a token it no longer takes with 401 InvalidAuthenticationToken ("Access
  // token has expired or is not yet valid"): the call renews it once and asks again.
  auto sent = co_await provider::send_under_rule(
      provider::signed_call<OneDriveError>(client.http, client.sleeper, client.bearer,
                                           std::move(request)),
      rule);
  if (!sent) co_return GraphFailure{std::move(sent).error()};
  // A non-success status keeps its status and body, so callers can read the Graph error code;
  // transport failures carry only the error.
  if (!sent->is_success()) {
    co_return GraphFailure{OneDriveError::api(rule.status_text(sent->status, sent->body)),
                           sent->status, std::move(sent->body)};
  }
  co_return utf8_lossy(sent->body);
}

namespace client {

std::string encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // Letters, digits and "-._~/" stay as they are, so path separators survive; every other byte,
    // each UTF-8 byte included, becomes %XX, so a space becomes %20.
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '/' ||
                       byte == '_' || byte == '~';
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

std::string children_url(const std::string& graph_base, std::string_view folder) {
  const std::string query = "children?$top=200&$select=" + std::string(kChildrenSelect);
  // An empty folder addresses the root's children; otherwise the path form is used, so "/Photos"
  // gives root:/Photos:/children with the same query.
  if (folder.empty()) return graph_base + "/me/drive/root/" + query;
  return graph_base + "/me/drive/root:" + encode_path(folder) + ":/" + query;
}

}  // namespace client
}  // namespace quarlane::onedrive
