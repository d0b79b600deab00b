/*
 * Checks, repairs, encodes and trims UTF-8 byte strings. utf8_sequence_length is the one judge of
 * well-formedness: is_valid_utf8, utf8_lossy and trim_unicode all step through text by the length
 * it returns, and utf8_lossy also uses its `bad` count as the number of bytes one replacement
 * covers. decode_at turns an accepted sequence into a code point, and append_utf8 goes the other
 * way. Nothing here keeps state between calls.
 */
#include "base/utf8.h"

namespace quarlane {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t i, std::size_t& bad) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  // `bad` starts at 1, so every failure skips at least one byte and any loop driven by it always
  // advances.
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  // These are the bounds for the second byte only. Later continuation bytes always use 0x80..0xBF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // Narrowing the second byte per lead byte rejects overlong forms (E0, F0), surrogates (ED) and
    // code points above U+10FFFF (F4) at the byte where they go wrong.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // This catches C0, C1, F5..FF and stray continuation bytes (0x80..0xBF). Each becomes its own
    // one-byte ill-formed part.
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end of the text counts as one ill-formed part covering all the
    // bytes it has. For example "\xE2\x82" at the end gives bad = 2, so it yields one U+FFFD.
    if (i + k >= text.size()) {
      bad = k;
      return 0;
    }
    const unsigned char b = byte(i + k);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    // The offending byte is not counted in `bad`, so it is judged again as a possible lead byte.
    // For example "\xE0\x80" fails at k = 1 and then 0x80 fails alone, giving two U+FFFD.
    if (b < l || b > h) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

namespace {

// `len` must be a length accepted by utf8_sequence_length at `i`. For example "\xC2\xA0" gives
// (0x02 << 6) | 0x20 = U+00A0.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t len) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    case 3:
      return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    default:
      return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) |
             (b(3) & 0x3Fu);
  }
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  // Valid input skips the repair loop and comes back as an unchanged copy.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence_length(bytes, i, bad);
    if (len > 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII bytes are stepped over directly, without calling the sequence decoder.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence_length(bytes, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// The thresholds pick the shortest encoding. For example U+20AC is below 0x10000, so it becomes E2
// 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence_length(text, begin, bad);
    if (len == 0 || !is_unicode_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence_length(text, start, bad);
    // The sequence found must end exactly at `end`. A stray continuation byte or a cut sequence
    // stops the trim instead of being misread. For example a trailing E3 80 80 decodes to U+3000
    // and is removed.
    if (len != end - start || !is_unicode_space(decode_at(text, start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Bytes from 0x80 up are kept, so multi-byte UTF-8 sequences survive whole and only
    // single-byte controls are dropped.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
  }
  return out;
}

}  // namespace quarlane
