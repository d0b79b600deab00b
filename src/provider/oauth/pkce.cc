/*
 * Draws random bytes from OpenSSL, writes them as unpadded URL-safe Base64, and derives the S256
 * challenge by hashing the verifier text with SHA-256. A failure of the random source or of the
 * digest throws rather than giving a weaker value.
 */
#include "provider/oauth/pkce.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace quarlane::provider::oauth {
namespace {

std::string random_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  // A sign-in without a cryptographic random source would be forgeable: treat as a bug.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("the system's random generator failed");
  }
  return bytes;
}

}  // namespace

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // (n*4+2)/3 is the exact unpadded length: 32 bytes give 43 characters, 16 give 22.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  // One leftover byte gives 2 characters and two give 3; for 16 bytes, five full groups give 20
  // characters and the last byte 2 more.
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    if (rest == 2) out.push_back(kAlphabet[(n >> 6) & 63]);
  }
  return out;
}

std::string s256_challenge(std::string_view verifier) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &size, EVP_sha256(), nullptr) !=
      1) {
    throw std::runtime_error("SHA-256 failed");
  }
  // SHA-256 sets size to 32, which encodes to 43 characters.
  return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

Pkce generate_pkce() {
  Pkce pkce;
  pkce.verifier = base64url(random_bytes(32));
  // The challenge hashes the encoded verifier text, not the raw random bytes, as S256 requires.
  pkce.challenge = s256_challenge(pkce.verifier);
  return pkce;
}

std::string random_state() { return base64url(random_bytes(16)); }

}  // namespace quarlane::provider::oauth
