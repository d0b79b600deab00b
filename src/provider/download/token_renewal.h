// The way to a fresh access token that work outliving one carries.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "runtime/asio.h"

namespace quarlane::provider {

// Work that outlives an access token (a copy job) carries this seam: handed the token a
// provider answered with 401, it answers the token to send instead, or the display text of
// why there is none (the failed sign-in), which the range then fails with. Called on the
// task of the download that was refused.
using TokenRenewal = std::function<Task<Result<std::string, std::string>>(std::string refused)>;

}  // namespace quarlane::provider
