/*
 * Upper-cases UTF-8 text one code point at a time. utf8_lossy first makes the input well-formed,
 * so the decoder below can rely on the lead and continuation bytes. ASCII is handled inline; any
 * other code point is looked up first in the multi-character table, then in the one-to-one table,
 * and passes through unchanged when it is in neither.
 */
#include "probe/unicode_upper.h"

#include <algorithm>
#include <iterator>

#include "base/utf8.h"

namespace quarlane::probe {
namespace {

struct UpperPair {
  char32_t from;
  char32_t to;
};
struct UpperMulti {
  char32_t from;
  char32_t to[3];
  int length;
};

#include "probe/unicode_upper_table.inc"

// Both tables are sorted by `from`.
template <class Row, std::size_t N>
const Row* find_row(const Row (&table)[N], char32_t c) {
  const Row* it = std::lower_bound(std::begin(table), std::end(table), c,
                                   [](const Row& row, char32_t v) { return row.from < v; });
  // lower_bound finds the first row not less than c, which counts as a match only if its from
  // equals c.
  return it != std::end(table) && it->from == c ? it : nullptr;
}

}  // namespace

std::string unicode_upper(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto b = static_cast<unsigned char>(valid[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'a' && b <= 'z' ? b - 32 : b));
      ++i;
      continue;
    }
    // The lead byte gives the length. For example "ß" is C3 9F: 0xC3 & 0x1F is 0x03, then (0x03 <<
    // 6) | (0x9F & 0x3F) gives 0xDF.
    const std::size_t len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    }
    i += len;
    // The multi-character table is searched first, so a code point listed there is never mapped by
    // the one-to-one table.
    if (const UpperMulti* multi = find_row(kMultiUpper, c)) {
      for (int k = 0; k < multi->length; ++k) append_utf8(out, multi->to[k]);
    } else if (const UpperPair* simple = find_row(kSimpleUpper, c)) {
      append_utf8(out, simple->to);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

}  // namespace quarlane::probe
