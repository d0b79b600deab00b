// Frame.io share links: what the user pastes, turned into a link that names a share.
// Parsing is pure and reads the path segments as written (no percent decoding); only a
// link that does not parse is fetched, once, to follow its redirects to a share link.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/http.h"
#include "provider/model/errors.h"
#include "runtime/asio.h"
#include "runtime/sleep.h"

namespace quarlane::frameio {

using provider::FrameioError;

// The User-Agent of every request to the Frame.io service and of the link resolution.
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/126.0.0.0 Safari/537.36";

struct ParsedShareLink {
  std::string share_id;                  // never empty
  std::optional<std::string> folder_id;  // never empty when present
  bool operator==(const ParsedShareLink&) const = default;
};

// Trims white space and puts "https://" in front unless the text starts with "http://" or
// "https://" (lower case only).
std::string normalize_share_link(std::string_view text);

// The share id and folder id of "…/share/<share id>[/<folder id>]…"; only InvalidLink.
Result<ParsedShareLink, FrameioError> parse_share_link(std::string_view link);

// The canonical link for pasted text: the normalised text when it parses, else the final
// address after following its redirects in one request (InvalidLink or Network), asked with
// an HTTP client of those settings; `sleeper` is the seam of the request driver's waits.
Task<Result<std::string, FrameioError>> resolve_share_link(std::string text,
                                                           runtime::Sleeper sleeper,
                                                           http::ClientOptions http_options = {});

// True for an absolute address whose scheme is http or https.
bool is_http_address(std::string_view address);

}  // namespace quarlane::frameio
