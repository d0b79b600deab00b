/*
 * Encodes text as application/x-www-form-urlencoded byte by byte, and turns the "+" of encoded
 * spaces into "%20" for use in an address.
 */
#include "provider/oauth/form_encoding.h"

namespace quarlane::provider::oauth {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool form_safe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (form_safe(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High nibble first, then low: "/" (0x2F) becomes "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// Run on form_encode's output, where a literal "+" has already become "%2B", every "+" left stands
// for a space.
std::string replace_plus_with_percent20(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '+') {
      out += "%20";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace quarlane::provider::oauth
