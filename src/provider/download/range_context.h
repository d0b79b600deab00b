// What a range's download knows beyond the range itself: the file's size as listed, a way
// to a fresh access token, a gate its requests wait for.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "http/http.h"
#include "provider/request/token_renewal.h"

namespace quarlane::provider {

// What a range's download knows beyond the range itself.
struct RangeContext {
  // The file's size as listed: a 206 whose Content-Range names another total fails with a
  // text saying the file changed. Absent, the total is not compared.
  std::optional<std::uint64_t> file_size;
  // Dropbox and OneDrive: a 401 gets a token from here and the range is sent once more;
  // without one the range fails with the renewal's text as an API error. Empty, a 401 fails
  // the range as any other status does. Frame.io has no token.
  TokenRenewal renew_token;
  // Set, the range's requests wait for it before they are sent (see http::StartGate).
  std::shared_ptr<http::StartGate> start_gate;
};

}  // namespace quarlane::provider
