#include "onedrive/client.h"

#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <cctype>

#include "provider/model/ranged_download.h"

namespace quarlane::onedrive {
namespace {

// The package and remoteItem facets are asked for so that such items are told apart.
constexpr std::string_view kChildrenSelect =
    "name,size,folder,file,lastModifiedDateTime,package,remoteItem";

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
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  Origin origin{lower(std::string(parsed->scheme())), lower(parsed->host()), parsed->port_number()};
  if (!parsed->has_port()) origin.port = boost::urls::default_port(parsed->scheme_id());
  return origin;
}

}  // namespace

OneDriveClient OneDriveClient::create(std::string access_token, std::string graph_base) {
  OneDriveClient c;
  c.http = http::HttpClient::create();
  c.access_token = std::move(access_token);
  c.graph_base = std::move(graph_base);
  return c;
}

Result<void, OneDriveError> check_graph_address(const OneDriveClient& client,
                                                const std::string& url) {
  if (!boost::urls::parse_absolute_uri(url)) {
    return OneDriveError::network("error sending request for url (" + url +
                                  "): not an absolute address");
  }
  const auto target = origin_of(url);
  const auto graph = origin_of(client.graph_base);
  if (!target || !graph || !(*target == *graph)) {
    return OneDriveError::api("refusing to send the access token outside the Graph endpoint: " +
                              url);
  }
  return {};
}

Task<Result<std::string, OneDriveError>> graph_get_text(const OneDriveClient& client,
                                                        std::string url) {
  // The range downloads' rule: the same statuses asked again, the same waits, as often.
  const provider::RetryRule& rule = provider::kSignedInRetry;
  if (auto checked = check_graph_address(client, url); !checked) co_return checked.error();
  for (int failures = 0;; ++failures) {
    const bool may_retry = failures + 1 < rule.attempts;
    http::Request request;
    request.url = url;
    request.headers.push_back(http::Header{"Authorization", "Bearer " + client.access_token});
    // An answer that will be retried is dropped unread: its body cannot fail the call.
    request.body_use = [retry_status = rule.retry_status, may_retry](int status) {
      return retry_status(status) && may_retry ? http::BodyUse::Skip : http::BodyUse::Keep;
    };
    auto result = co_await client.http->send(std::move(request));
    if (!result) co_return provider::client_error_from_http<OneDriveError>(result.error());
    if (rule.retry_status(result->status) && may_retry) {
      co_await client.sleeper(rule.wait(&*result, failures));
      continue;
    }
    if (!result->is_success()) {
      co_return OneDriveError::api(rule.status_text(result->status, result->body));
    }
    co_return utf8_lossy(result->body);
  }
}

namespace client {

std::string encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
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
  if (folder.empty()) return graph_base + "/me/drive/root/" + query;
  return graph_base + "/me/drive/root:" + encode_path(folder) + ":/" + query;
}

}  // namespace client
}  // namespace quarlane::onedrive
