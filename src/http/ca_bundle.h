// The root certificates that TLS trusts: those embedded at build time, and only those in
// the application. The headless host and the tests may add the certificate of a local
// test server to the settings of the clients they make (ClientOptions::trusted_roots).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quarlane::http {

std::string_view ca_bundle();

// `roots` (the embedded ones when null) followed by the PEM certificates in `pem`, for the
// settings of the headless host's clients (--trust-ca) and the tests'.
std::shared_ptr<const std::string> with_extra_roots(const std::shared_ptr<const std::string>& roots,
                                                    std::string_view pem);

}  // namespace quarlane::http
