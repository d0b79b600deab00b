/*
 * Downloads byte ranges of a Dropbox file. The first download_range puts the normalised path into
 * a JSON argument. It then gives provider::fetch_range a builder that makes a fresh POST to the
 * content endpoint's /files/download for each attempt. That request carries the Dropbox-API-Arg
 * header, the Range header that fetch_range supplies, and the path-root header when the client
 * knows its root. The second overload collects the body into a shared string through a memory
 * sink.
 */
#include "dropbox/download.h"

#include <optional>
#include <utility>

#include "base/json.h"
#include "provider/download/memory_sink.h"
#include "provider/download/range_context.h"
#include "provider/download/range_sink.h"
#include "provider/download/ranged_download.h"

namespace quarlane::dropbox::client {
namespace {

// Returns a task that completes at once. Each call copies the url, argument and root, so every
// attempt gets a request of its own.
Task<Result<http::Request, DropboxError>> range_request(std::string url, http::Header arg,
                                                        std::optional<http::Header> root,
                                                        http::Header range) {
  http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.push_back(std::move(arg));
  request.headers.push_back(std::move(range));
  if (root) request.headers.push_back(std::move(*root));
  co_return request;
}

}  // namespace

// For example, "a/b" becomes "/a/b", while "" stays "" because the empty path names the root.
std::string normalise_path(std::string path) {
  if (path.empty() || path.front() == '/') return path;
  return "/" + path;
}

Task<Result<std::uint64_t, DropboxError>> download_range(const DropboxClient& client,
                                                         std::string key, std::uint64_t start,
                                                         std::uint64_t end,
                                                         provider::RangeSink sink,
                                                         provider::RangeContext context) {
  OrderedJson arg = OrderedJson::object();
  arg["path"] = normalise_path(std::move(key));
  provider::RangeRequest<DropboxError> request;
  request.http = client.http;
  request.sleeper = client.sleeper;
  request.bearer = client.bearer;
  // Both headers are built once and captured by value, so every retry sends the same encoded path
  // and the root the client held when the download started.
  request.build = [url = client.bases.content + "/files/download", arg = api_arg_header(arg),
                   root = path_root_header(client)](http::Header range) {
    return range_request(url, arg, root, std::move(range));
  };
  return provider::fetch_range(std::move(request), provider::kSignedInRetry, start, end,
                               std::move(sink), std::move(context));
}

Task<Result<std::string, DropboxError>> download_range(const DropboxClient& client, std::string key,
                                                       std::uint64_t start, std::uint64_t end) {
  // The buffer is shared so that the sink and whole_body refer to the same string while the
  // download runs.
  auto body = std::make_shared<std::string>();
  return provider::whole_body(
      download_range(client, std::move(key), start, end, provider::memory_sink(body)), body);
}

}  // namespace quarlane::dropbox::client
