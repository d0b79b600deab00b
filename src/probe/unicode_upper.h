// Full Unicode upper-casing (the default case conversion, where one character may become
// several: "ß" gives "SS", "ᾳ" gives "ΑΙ"), from tables generated out of the Unicode data
// by tools/unicode_tables/gen_upper_table.py. Used for the container text of extensions.
#pragma once

#include <string>
#include <string_view>

namespace quarlane::probe {

// The upper-case form of UTF-8 text; ill-formed bytes are replaced by U+FFFD first.
std::string unicode_upper(std::string_view text);

}  // namespace quarlane::probe
