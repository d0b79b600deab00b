// The random values of one sign-in: the PKCE pair (RFC 7636, method S256) and the OAuth
// state, all in URL-safe Base64 without padding, drawn from OpenSSL's cryptographic
// generator.
#pragma once

#include <string>
#include <string_view>

namespace quarlane::provider::oauth {

// URL-safe Base64 without padding.
std::string base64url(std::string_view bytes);

struct Pkce {
  std::string verifier;   // 43 characters: 32 random bytes
  std::string challenge;  // 43 characters: SHA-256 of the verifier text
};
Pkce generate_pkce();
std::string random_state();  // 22 characters: 16 random bytes
std::string s256_challenge(std::string_view verifier);

}  // namespace quarlane::provider::oauth
