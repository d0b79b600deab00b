// The root certificates that TLS trusts, embedded at build time.
#pragma once

#include <string_view>

namespace quarlane::http {

std::string_view ca_bundle();

}  // namespace quarlane::http
