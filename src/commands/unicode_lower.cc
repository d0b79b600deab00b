/*
 * Lower-cases text one code point at a time. The input is first made valid UTF-8 and decoded. Each
 * code point then goes, in order, through an ASCII fast path, the sigma rule, the one-to-many
 * table and the one-to-one table, and the result is appended to the output. The generated tables
 * are read only. The range and one-to-one tables are binary-searched, so they must stay sorted by
 * their first field; the one-to-many table is scanned in order.
 */
#include "commands/unicode_lower.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/utf8.h"

namespace quarlane::commands {
namespace {

// A one-to-one mapping; kSimpleLower is searched by `from` with lower_bound.
struct CodePointPair {
  char32_t from;
  char32_t to;
};
// A code point lowered to several code points: only the first `length` entries of `to` are used,
// so at most three.
struct MultiLower {
  char32_t from;
  char32_t to[3];
  int length;
};
// An inclusive range of code points.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "commands/unicode_lower_table.inc"

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

// Finds the last range whose first is not above c (upper_bound, then one back) and checks c
// against its last. With {0x41,0x5A},{0x61,0x7A}, c=0x60 lands on the first range and fails; a c
// below every first stays at begin and is false. Ranges must be sorted and must not overlap.
template <std::size_t N>
bool in_ranges(const CodePointRange (&table)[N], char32_t c) {
  const auto* it =
      std::upper_bound(std::begin(table), std::end(table), c,
                       [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return it != std::begin(table) && c <= std::prev(it)->last;
}

bool is_cased(char32_t c) { return in_ranges(kCasedRanges, c); }
bool is_case_ignorable(char32_t c) { return in_ranges(kCaseIgnorableRanges, c); }

// Decodes valid UTF-8 (the caller made it valid).
std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  // A code point takes at least one byte, so the byte count bounds the output size.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte alone fixes the length: 0xC3 0xA9 gives len 2 and c = 0x03, then (0x03 << 6) |
    // 0x29 = 0xE9.
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// Skips case-ignorable characters from `i` in direction `step`; true when the first
// other character is cased.
bool cased_after_ignorables(const std::vector<char32_t>& cps, std::ptrdiff_t i,
                            std::ptrdiff_t step) {
  // Running off either end counts as not cased.
  for (; i >= 0 && i < static_cast<std::ptrdiff_t>(cps.size()); i += step) {
    const char32_t c = cps[static_cast<std::size_t>(i)];
    if (!is_case_ignorable(c)) return is_cased(c);
  }
  return false;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  const std::vector<char32_t> cps = decode(valid);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (c < 0x80) {
      // 'A'..'Z' are 65..90, and adding 32 gives 'a'..'z'; all other ASCII is kept.
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      continue;
    }
    if (c == kCapitalSigma) {
      const auto at = static_cast<std::ptrdiff_t>(i);
      // The final form needs a cased letter before it (ignorables skipped) and none after it. In
      // "ΟΔΟΣ" the sigma becomes final; a lone "Σ", or the one in "ΣΑ", gets the small form.
      const bool final =
          cased_after_ignorables(cps, at - 1, -1) && !cased_after_ignorables(cps, at + 1, 1);
      append_utf8(out, final ? kFinalSigma : kSmallSigma);
      continue;
    }
    // This is checked before the one-to-one table, so a code point in both gets its multi mapping.
    const auto* multi = std::find_if(std::begin(kMultiLower), std::end(kMultiLower),
                                     [c](const MultiLower& m) { return m.from == c; });
    if (multi != std::end(kMultiLower)) {
      for (int k = 0; k < multi->length; ++k) append_utf8(out, multi->to[k]);
      continue;
    }
    const auto* simple =
        std::lower_bound(std::begin(kSimpleLower), std::end(kSimpleLower), c,
                         [](const CodePointPair& p, char32_t v) { return p.from < v; });
    // Anything without an entry, lower-case letters included, is kept as it is.
    append_utf8(out, simple != std::end(kSimpleLower) && simple->from == c ? simple->to : c);
  }
  return out;
}

}  // namespace quarlane::commands
