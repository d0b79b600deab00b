// The reader of the saved watch list: exactly one JSON value, white space around it,
// nesting up to 128 deep, a repeated key keeping its last value. Its error texts are the
// page's: "<message> at line <n> column <c>" (e.g. "trailing characters", "EOF while
// parsing a value", "expected value" for a byte-order mark), where the column counts
// bytes on the line up to the byte in question.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace quarlane::lib {

inline constexpr int kMaxJsonDepth = 128;

Result<Json, std::string> read_json_value(std::string_view text);

}  // namespace quarlane::lib
