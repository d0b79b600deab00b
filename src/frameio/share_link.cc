/*
 * Turns pasted text into a share link. normalize_share_link adds a scheme, and parse_share_link
 * reads the share id and optional folder id from the path segments after the first "share"
 * segment. resolve_share_link returns the normalized text when it already parses; otherwise it
 * fetches it once and accepts the final address after redirects only if that address is http or
 * https and parses too.
 */
#include "frameio/share_link.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/utf8.h"
#include "http/http.h"
#include "provider/request/send_under_rule.h"

namespace quarlane::frameio {

std::string normalize_share_link(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) {
    return std::string(trimmed);
  }
  return "https://" + std::string(trimmed);
}

Result<ParsedShareLink, FrameioError> parse_share_link(std::string_view link) {
  const auto parsed = boost::urls::parse_uri(trim_unicode(link));
  if (!parsed) {
    return FrameioError::invalid_link(std::string(link) + ": " + parsed.error().message());
  }
  const boost::urls::url_view& url = *parsed;

  // A rootless path ("mailto:x") is no hierarchy of segments.
  bool after_share = false;
  std::optional<std::string> share_id;
  bool found_share = false;
  if (url.is_path_absolute()) {
    for (auto it = url.encoded_segments().begin(); it != url.encoded_segments().end(); ++it) {
      const std::string_view segment = *it;
      // Segments before the first "share" are skipped; a later "share" segment is read as an id,
      // not as a marker.
      if (!found_share) {
        if (segment == "share") {
          found_share = true;
          after_share = true;
        }
        continue;
      }
      if (after_share) {
        // The segment right after "share" is the id; an empty one, as in "/share//x", fails rather
        // than counting as absent.
        if (segment.empty()) return FrameioError::invalid_link("missing share id");
        share_id = std::string(segment);
        after_share = false;
        continue;
      }
      // The next segment ends parsing: "/share/abc/def/x" gives share abc and folder def, while
      // "/share/abc//x" gives share abc with no folder.
      ParsedShareLink result{*share_id, std::nullopt};
      if (!segment.empty()) result.folder_id = std::string(segment);
      return result;
    }
  }
  // "/share" alone reaches here with found_share set but no id.
  if (!found_share) return FrameioError::invalid_link("missing /share/ in URL");
  if (!share_id) return FrameioError::invalid_link("missing share id");
  return ParsedShareLink{*share_id, std::nullopt};
}

bool is_http_address(std::string_view address) {
  const auto parsed = boost::urls::parse_uri(address);
  if (!parsed) return false;
  const auto scheme = parsed->scheme_id();
  return scheme == boost::urls::scheme::http || scheme == boost::urls::scheme::https;
}

Task<Result<std::string, FrameioError>> resolve_share_link(std::string text,
                                                           runtime::Sleeper sleeper,
                                                           http::ClientOptions http_options) {
  std::string link = normalize_share_link(text);
  // A link that already parses is returned without any request.
  if (parse_share_link(link)) co_return link;

  // One GET that ends with the final response head; the HTTP layer follows redirects
  // over http and https only.
  auto http = http::HttpClient::create(std::move(http_options));
  http::Request request;
  request.url = link;
  request.headers = {{"user-agent", std::string(kBrowserUserAgent)}};
  // Only the head is read; the body is skipped, since only the final address after redirects is
  // used.
  request.stop_after_head = true;
  auto response = co_await provider::send_under_rule(
      provider::plain_call<FrameioError>(http, std::move(sleeper), std::move(request)),
      provider::kNoRetry);
  if (!response) co_return std::move(response).error();

  const std::string& final_url = response->final_url;
  // A final address that is not http or https gets its own message instead of a parse error.
  if (!is_http_address(final_url)) {
    co_return FrameioError::invalid_link(final_url + ": not an http or https address");
  }
  auto parsed = parse_share_link(final_url);
  if (!parsed) co_return std::move(parsed).error();
  co_return final_url;
}

}  // namespace quarlane::frameio
