/*
 * Verifies minisign signatures with OpenSSL. A key or signature may be minisign text, or that text
 * Base64-encoded once more; it is split into trimmed lines and its payloads decoded strictly.
 * verify_minisign accepts only prehashed signatures: it matches the key id, then checks the
 * Ed25519 signature over the data's BLAKE2b-512 digest, then the global signature over the
 * signature bytes and trusted comment, and only then returns that comment.
 */
#include "desktop/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace quarlane::desktop {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Value 0 to 63 in the standard alphabet, else -1; '=' is also -1, since decode_base64 handles
// padding itself.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Trailing carriage returns and spaces go, so CRLF files and trailing blanks parse like plain LF
// ones.
std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  return line;
}

// Splits on '\n', keeping a last line with no newline and dropping trailing empty ones, so
// "a\nb\n\n" gives two lines; the views point into text, so callers keep it alive.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(trim_line(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The text itself when it already is a minisign file, else its Base64 decoding.
std::string as_minisign_text(std::string_view text) {
  if (text.starts_with(kUntrusted)) return std::string(text);
  // Only the trimmed text is decoded; if decoding fails or the result is not minisign text, the
  // input is used as given, such as a bare key line.
  auto decoded = decode_base64(trim_line(text));
  if (decoded && decoded->starts_with(kUntrusted)) return *decoded;
  return std::string(text);
}

bool ed25519_verify(std::span<const std::uint8_t> signature, std::span<const unsigned char> message,
                    const std::array<std::uint8_t, 32>& public_key) {
  // Ed25519 takes the whole message in one EVP_DigestVerify call, so no digest is named at init.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

// Fails unless OpenSSL reports success and wrote all 64 bytes.
bool blake2b512(std::span<const unsigned char> data, std::array<unsigned char, 64>& out) {
  unsigned int length = 0;
  return EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_blake2b512(), nullptr) ==
             1 &&
         length == out.size();
}

}  // namespace

Result<std::string, std::string> decode_base64(std::string_view text) {
  // Padding is required: only a positive multiple of 4 is accepted, so "" and "QQ" both fail.
  if (text.empty() || text.size() % 4 != 0) return fail(std::string("invalid Base64 length"));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // '=' is padding only in the third or fourth slot of the last group; any other character
      // after it fails, so "QQ==" gives one byte, "QUI=" two, and "QQ=A" fails.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        v[j] = 0;
        ++padding;
        continue;
      }
      if (padding > 0 || (v[j] = base64_value(c)) < 0) {
        return fail(std::string("invalid Base64 character"));
      }
    }
    // Four 6-bit values make 24 bits, cut into three bytes; each padding '=' drops one trailing
    // byte.
    const unsigned int bits = (static_cast<unsigned>(v[0]) << 18) |
                              (static_cast<unsigned>(v[1]) << 12) |
                              (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    out.push_back(static_cast<char>((bits >> 16) & 0xff));
    if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(bits & 0xff));
  }
  return success(std::move(out));
}

Result<MinisignKey, std::string> parse_minisign_key(std::string_view text) {
  const std::string full = as_minisign_text(text);
  const auto lines = lines_of(full);
  std::string_view key_line;
  // Either the two-line public key file or its bare key line; any other line count fails.
  if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) {
    key_line = lines[1];
  } else if (lines.size() == 1) {
    key_line = lines[0];
  } else {
    return fail(std::string("invalid public key: expected a minisign public key"));
  }
  auto raw = decode_base64(key_line);
  // 42 bytes: the "Ed" tag, an 8-byte key id and the 32-byte Ed25519 public key.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") {
    return fail(std::string("invalid public key: expected a minisign Ed25519 public key"));
  }
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.public_key.begin());
  return key;
}

Result<std::string, std::string> verify_minisign(std::span<const unsigned char> data,
                                                 std::string_view signature,
                                                 const MinisignKey& key) {
  const std::string full = as_minisign_text(signature);
  const auto lines = lines_of(full);
  // Untrusted comment, signature, trusted comment, global signature, in that order.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail(std::string("invalid signature: not a minisign signature"));
  }
  auto sig = decode_base64(lines[1]);
  // 74 bytes: a 2-byte tag, the 8-byte key id and the 64-byte signature.
  if (!sig || sig->size() != 74) return fail(std::string("invalid signature: malformed"));
  if (sig->substr(0, 2) != "ED") {
    return fail(std::string("invalid signature: only prehashed (ED) signatures are accepted"));
  }
  // The key id is compared before any cryptography, so a wrong key gets its own error.
  if (!std::equal(key.key_id.begin(), key.key_id.end(),
                  reinterpret_cast<const std::uint8_t*>(sig->data() + 2))) {
    return fail(
        std::string("signature verification failed: the signature was made with "
                    "another key (key id mismatch)"));
  }
  const std::span<const std::uint8_t> signature_bytes(
      reinterpret_cast<const std::uint8_t*>(sig->data() + 10), 64);
  std::array<unsigned char, 64> digest{};
  // The signature covers the 64-byte digest, not the data itself.
  if (!blake2b512(data, digest)) return fail(std::string("signature verification failed"));
  if (!ed25519_verify(signature_bytes, digest, key.public_key)) {
    return fail(
        std::string("signature verification failed: the package does not match "
                    "its signature"));
  }
  const std::string_view comment = lines[2].substr(kTrusted.size());
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) {
    return fail(std::string("invalid signature: malformed trusted comment signature"));
  }
  // The global signature covers the 64 signature bytes followed by the comment text, so changing
  // either fails it.
  std::string signed_comment(sig->data() + 10, 64);
  signed_comment += comment;
  if (!ed25519_verify(std::span(reinterpret_cast<const std::uint8_t*>(global->data()), 64),
                      std::span(reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                signed_comment.size()),
                      key.public_key)) {
    return fail(std::string("signature verification failed: the trusted comment was altered"));
  }
  // comment views full, so it is copied out before returning.
  return success(std::string(comment));
}

}  // namespace quarlane::desktop
