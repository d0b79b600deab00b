// The Frame.io client record: one public share, reached through the GraphQL endpoint with
// the share's authentication header; signed download URLs are cached per asset id. Copies
// of a client share its HTTP client and its URL cache. The cache's lock is held only for a
// lookup, insert or removal, never across a request or a wait.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "http/http.h"
#include "provider/download/range_context.h"
#include "provider/download/range_sink.h"
#include "provider/model/errors.h"
#include "provider/model/records.h"
#include "provider/request/retry_rule.h"
#include "runtime/async_mutex.h"
#include "runtime/sleep.h"

namespace quarlane::frameio {

using provider::FrameioError;

// Signed download URLs by asset id; shared by every copy of one client.
using UrlCache = runtime::Guarded<std::map<std::string, std::string>>;

struct FrameioClient {
  std::shared_ptr<http::HttpClient> http;
  std::string share_id;
  std::optional<std::string> folder_id;  // absent: the share's root
  std::string auth;                      // the share authentication header's value
  std::shared_ptr<UrlCache> url_cache = std::make_shared<UrlCache>();
  std::string graphql_url;  // FRAMEIO_GRAPHQL_URL
  runtime::Sleeper sleeper = runtime::real_sleeper();

  // A client for the share a link names; makes no request (only InvalidLink).
  static Result<FrameioClient, FrameioError> from_link(
      std::string_view link, std::string graphql_url,
      runtime::Sleeper sleeper = runtime::real_sleeper(), http::ClientOptions http_options = {});
};

inline constexpr std::string_view kGraphqlClientName = "web-app";
inline constexpr std::string_view kGraphqlClientVersion = "@frameio/next-web-app@591.0";
inline constexpr std::string_view kDefaultShareName = "Frame.io share";
inline constexpr std::uint64_t kShareAssetsPageSize = 50;

namespace client {

// The rule of the GraphQL operations: one request, a failing status worded with the body
// shortened (http::truncate_body).
inline constexpr provider::RetryRule kGraphqlRule{
    .attempts = 1,
    .retry_status = provider::no_status,
    .wait = provider::retry_after_wait,
    .status_text = provider::status_with_short_body,
};

// One GraphQL operation through the envelope under `rule`: the answer's "data" (null when
// absent), or the error of the exchange, the status ("<operation>: " and the rule's
// status_text), the JSON or the first entry of "errors". `operation` and `document` must
// outlive the call (they are the operation's constants). `lone` says how lone UTF-16
// surrogates in the answer's strings are read.
Task<Result<Json, FrameioError>> graphql_request(const FrameioClient& client,
                                                 std::string_view operation,
                                                 std::string_view document, Json variables,
                                                 provider::RetryRule rule,
                                                 LoneSurrogates lone = LoneSurrogates::Refuse);

// The share as an account: its id, and its name twice ("Frame.io share" when it has none).
Task<Result<provider::AccountInfo, FrameioError>> fetch_share(const FrameioClient& client);

// Every asset node of one folder (none: the share's top), page by page, in service order.
// A name holding a lone UTF-16 surrogate is kept as bytes that are not UTF-8.
Task<Result<std::vector<Json>, FrameioError>> list_share_assets(
    const FrameioClient& client, std::optional<std::string> folder_id);

// One asset node as an entry under `parent_path`; nothing when the node has no string id.
std::optional<provider::RemoteEntry> asset_to_entry(const Json& node, std::string_view parent_path);

// The folder id a path of folder names leads to from the client's starting folder.
Task<Result<std::optional<std::string>, FrameioError>> resolve_folder_id(
    const FrameioClient& client, std::string path);

// The entries of the folder at `path`; with `recursive`, of every folder below it too.
Task<Result<std::vector<provider::RemoteEntry>, FrameioError>> list_folder(
    const FrameioClient& client, std::string path, bool recursive);

// The signed download address of an asset: from the cache, else asked of the service.
Task<Result<std::string, FrameioError>> signed_download_url(const FrameioClient& client,
                                                            std::string asset_id);

// Bytes start..end (both included) of an asset from its signed address: at most five
// attempts, retrying time-outs, connection failures, 403, 429, 5xx and 206 answers of the
// wrong length or naming other bytes (provider::content_range_fault); a total other than
// the context's file size fails at once, as does a 200 unless the range is the whole file.
// The status is judged before the body: 403, 429, 5xx and a refused 200 are not read. A 2xx body
// goes to `sink` as it arrives; the result is its length. The context's token renewal is not used:
// share links have none.
Task<Result<std::uint64_t, FrameioError>> download_range(const FrameioClient& client,
                                                         std::string asset_id, std::uint64_t start,
                                                         std::uint64_t end,
                                                         provider::RangeSink sink,
                                                         provider::RangeContext context = {});

// The same with the body returned whole.
Task<Result<std::string, FrameioError>> download_range(const FrameioClient& client,
                                                       std::string asset_id, std::uint64_t start,
                                                       std::uint64_t end);

}  // namespace client
}  // namespace quarlane::frameio
