// The root certificates that TLS trusts: those embedded at build time, and only those in
// the application. The headless host and the tests may add the certificate of a local
// test server.
#pragma once

#include <string>
#include <string_view>

namespace quarlane::http {

std::string_view ca_bundle();

// What every transfer started from now on trusts: the embedded roots, then the extra ones.
std::string_view trusted_roots();

// Adds the PEM certificates in `pem` to the trusted roots of later transfers. Called
// before the first request, by the headless host's --trust-ca and by tests only.
void trust_extra_roots(std::string_view pem);

}  // namespace quarlane::http
