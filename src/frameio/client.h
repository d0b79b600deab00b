// The Frame.io client record: one public share, reached through the GraphQL endpoint with
// the share's authentication header; signed download URLs are cached per asset id.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "http/http.h"
#include "provider/model/errors.h"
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
};

}  // namespace quarlane::frameio
