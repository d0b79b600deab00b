// The GraphQL side of the Frame.io client: the request envelope with the share headers,
// the mapping of GraphQL error codes, the share lookup and the paged asset listing.
#include "frameio/client.h"

#include <openssl/evp.h>

#include "base/utf8.h"
#include "frameio/share_link.h"
#include "provider/request/send_under_rule.h"

namespace quarlane::frameio {
namespace {

// Asks only for the share's id and type and, when it is a Share, its name, access and download
// flag; fetch_share reads just the name.
constexpr std::string_view kGetShareForShareReview =
    "query GetShareForShareReview($shareId:ID!){ share(shareId:$shareId){ id __typename ... on "
    "Share{ name access downloadingEnabled } } }";

// One page of a folder's assets: each node's id, type and name, a folder's item count or a media
// asset's original size, plus the paging info list_share_assets follows through endOffset.
constexpr std::string_view kGetShareAssets =
    "query GetShareAssets($shareId:ID!,$folderId:ID,$page:PageInput!){ share(shareId:$shareId){ "
    "id __typename ... on AssetAggregate { assets(folderId:$folderId,page:$page){ nodes{ id "
    "__typename name ... on FolderAsset{ itemCount } ... on VideoAsset{ media{ original{ "
    "filesizeInBytes } } } ... on ImageAsset{ media{ original{ filesizeInBytes } } } ... on "
    "AudioAsset{ media{ original{ filesizeInBytes } } } ... on DocumentAsset{ media{ original{ "
    "filesizeInBytes } } } } pageInfo{ hasNextPage endOffset } totalCount } } } }";

std::string base64(std::string_view bytes) {
  // (size + 2) / 3 rounds up to whole groups of three bytes, each giving four characters: 5 bytes
  // make 2 groups, 8 characters with padding.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  // Keeps the count EVP_EncodeBlock reports, which leaves out the NUL it writes after the text.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A missing member and a non-string value both read as empty, so the error mapping below compares
// codes without null checks.
std::string string_or_empty(const Json* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

// Makes no request: a link that does not parse returns parse_share_link's error before any HTTP
// client is created.
Result<FrameioClient, FrameioError> FrameioClient::from_link(std::string_view link,
                                                             std::string graphql_url,
                                                             runtime::Sleeper sleeper,
                                                             http::ClientOptions http_options) {
  auto parsed = parse_share_link(link);
  if (!parsed) return std::move(parsed).error();
  FrameioClient client;
  client.http = http::HttpClient::create(std::move(http_options));
  // The header value is encoded from share_id before the next line moves it out; the other order
  // would encode a moved-from string.
  client.auth = base64(parsed->share_id);
  client.share_id = std::move(parsed->share_id);
  client.folder_id = std::move(parsed->folder_id);
  client.graphql_url = std::move(graphql_url);
  client.sleeper = std::move(sleeper);
  return client;
}

namespace client {

Task<Result<Json, FrameioError>> graphql_request(const FrameioClient& client,
                                                 std::string_view operation,
                                                 std::string_view document, Json variables,
                                                 provider::RetryRule rule, LoneSurrogates lone) {
  // An owned copy, as it feeds both the x-gql-op header and every error text below.
  const std::string op(operation);
  Json body = Json::object();  // keys sorted: operationName, query, variables
  body["operationName"] = op;
  body["query"] = std::string(document);
  body["variables"] = std::move(variables);

  http::Request request;
  request.method = "POST";
  request.url = client.graphql_url;
  request.headers = {
      {"content-type", "application/json"},
      {"x-frameio-share-authentication", client.auth},
      {"apollographql-client-name", std::string(kGraphqlClientName)},
      {"apollographql-client-version", std::string(kGraphqlClientVersion)},
      {"x-gql-op", op},
      {"user-agent", std::string(kBrowserUserAgent)},
  };
  request.body = to_json_text(body);

  // With kGraphqlRule this is a single request; the rule decides any retries and how a failing
  // status is worded.
  auto sent = co_await provider::send_under_rule(
      provider::plain_call<FrameioError>(client.http, client.sleeper, std::move(request)), rule);
  if (!sent) co_return std::move(sent).error();
  if (!sent->is_success()) {
    co_return FrameioError::api(op + ": " + rule.status_text(sent->status, sent->body));
  }
  // The body is first made valid UTF-8, then parsed strictly, with `lone` deciding whether lone
  // surrogates are kept or refused.
  const std::string text = utf8_lossy(sent->body);
  auto answer = parse_json_strict(text, lone);
  if (!answer) co_return FrameioError::api(op + ": malformed response: " + answer.error());
  // A bare JSON null answer counts as empty data, not an error.
  if (answer->is_null()) co_return Json(nullptr);
  if (!answer->is_object()) {
    co_return FrameioError::api(op + ": malformed response: expected a JSON object, found " +
                                describe_json(*answer));
  }

  // Errors win over any data sent with them, and only the first entry is judged: NOT_FOUND becomes
  // not_found (its message, or the operation name when empty), the two auth codes become
  // not_accessible, anything else an api error with code and message.
  if (const Json* errors = member(&*answer, "errors");
      errors != nullptr && errors->is_array() && !errors->empty()) {
    const Json& first = errors->front();
    const std::string code = string_or_empty(member(&first, "code"));
    const std::string message = string_or_empty(member(&first, "message"));
    if (code == "NOT_FOUND") co_return FrameioError::not_found(message.empty() ? op : message);
    if (code == "UNAUTHENTICATED" || code == "PERMISSION_DENIED") {
      co_return FrameioError::not_accessible();
    }
    co_return FrameioError::api(op + ": " + code + " " + message);
  }
  const Json* data = member(&*answer, "data");
  // Absent data reads as null, so callers' member lookups simply find nothing.
  co_return data != nullptr ? *data : Json(nullptr);
}

Task<Result<provider::AccountInfo, FrameioError>> fetch_share(const FrameioClient& client) {
  Json variables = Json::object();
  variables["shareId"] = client.share_id;
  auto data = co_await graphql_request(client, "GetShareForShareReview", kGetShareForShareReview,
                                       std::move(variables), kGraphqlRule);
  if (!data) co_return std::move(data).error();
  // A missing share, a missing name or a non-string name all fall back to kDefaultShareName.
  const Json* name = member(member(&*data, "share"), "name");
  const std::string display = name != nullptr && name->is_string() ? name->get<std::string>()
                                                                   : std::string(kDefaultShareName);
  co_return provider::AccountInfo{client.share_id, display, display, std::nullopt};
}

Task<Result<std::vector<Json>, FrameioError>> list_share_assets(
    const FrameioClient& client, std::optional<std::string> folder_id) {
  std::vector<Json> nodes;
  std::uint64_t offset = 0;
  for (;;) {
    Json page = Json::object();
    page["afterOffset"] = offset;
    page["first"] = kShareAssetsPageSize;
    page["mode"] = "OFFSET";
    Json variables = Json::object();
    // No folder id is sent as JSON null, which lists the share's top level.
    variables["folderId"] = folder_id ? Json(*folder_id) : Json(nullptr);
    variables["page"] = std::move(page);
    variables["shareId"] = client.share_id;
    auto data = co_await graphql_request(client, "GetShareAssets", kGetShareAssets,
                                         std::move(variables), kGraphqlRule, LoneSurrogates::Keep);
    if (!data) co_return std::move(data).error();

    const Json* assets = member(member(&*data, "share"), "assets");
    if (const Json* page_nodes = member(assets, "nodes");
        page_nodes != nullptr && page_nodes->is_array()) {
      // Nodes are appended in page order; a page whose nodes are missing adds nothing, yet its
      // paging info is still followed.
      for (const auto& node : *page_nodes) nodes.push_back(node);
    }
    // The listing ends at the first page that does not move the offset forward.
    const Json* info = member(assets, "pageInfo");
    const Json* has_next = member(info, "hasNextPage");
    // Example: offset 0, a page with hasNextPage true and endOffset 50 moves on to offset 50; a
    // missing or false hasNextPage ends the listing there.
    if (has_next == nullptr || !has_next->is_boolean() || !has_next->get<bool>()) break;
    const Json* end = member(info, "endOffset");
    std::uint64_t next = offset;
    if (end != nullptr && end->is_number_unsigned()) next = end->get<std::uint64_t>();
    // A missing endOffset, or one not past the current offset, stops the loop, so an answer
    // repeating an offset cannot request the same page forever.
    if (next <= offset) break;
    offset = next;
  }
  co_return nodes;
}

}  // namespace client
}  // namespace quarlane::frameio
