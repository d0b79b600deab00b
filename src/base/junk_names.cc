/*
 * Decides from one name alone whether it is junk. It tries the exact-case prefixes first, then the
 * lock suffixes on a lowered copy, then a whole-name match against JUNK_NAMES that ignores ASCII
 * case.
 */
#include "base/junk_names.h"

#include <string>

namespace quarlane {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The lengths are compared first, so a list entry only matches at full length: "Thumbs.db.bak" is
// not junk here.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool is_junk_name(std::string_view name) {
  if (name.starts_with("._") || name.starts_with(".~lock.") || name.starts_with("~$")) {
    return true;
  }
  std::string lower(name);
  for (char& c : lower) c = ascii_lower(c);
  if (lower.ends_with(".lock") || lower.ends_with(".lck")) return true;
  for (std::string_view junk : JUNK_NAMES) {
    if (equals_ascii_nocase(name, junk)) return true;
  }
  return false;
}

}  // namespace quarlane
