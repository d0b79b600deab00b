// Verification of minisign signatures: Ed25519 over the BLAKE2b-512 hash of the data
// ("ED" signatures), the key id checked against the public key, and the trusted comment
// checked by its own signature. Only the public key is ever handled here.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quarlane::desktop {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// Reads a public key given as the Base64 of the two-line public-key text, as the
// two-line text itself, or as its bare Base64 key line.
Result<MinisignKey, std::string> parse_minisign_key(std::string_view text);

// Verifies `data` against a signature file's text (or the Base64 of that text). On success
// returns the trusted comment.
Result<std::string, std::string> verify_minisign(std::span<const unsigned char> data,
                                                 std::string_view signature,
                                                 const MinisignKey& key);

// Strict standard Base64 (padding required, no blanks).
Result<std::string, std::string> decode_base64(std::string_view text);

}  // namespace quarlane::desktop
