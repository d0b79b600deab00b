// Full Unicode lower-casing (the default case conversion, one character may become
// several, with the final-sigma rule), from tables generated out of the Unicode data by
// tools/unicode_tables/gen_lower_table.py. Used to order local listings by name.
#pragma once

#include <string>
#include <string_view>

namespace quarlane::commands {

// The lower-case form of valid UTF-8 text; ill-formed bytes are replaced by U+FFFD first.
std::string unicode_lower(std::string_view text);

}  // namespace quarlane::commands
