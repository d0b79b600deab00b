// A JSON reader whose errors say where: exactly one value, white space around it, a
// repeated key keeping its last value, nesting up to a depth its caller gives (at most
// kMaxJsonDepth). Its error texts are "<message> at line <n> column <c>" (e.g. "trailing
// characters", "EOF while parsing a value", "expected value" for a byte-order mark,
// "recursion limit exceeded"), where the column counts bytes on the line up to the byte in
// question. The saved watch list is read with it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace quarlane {

Result<Json, std::string> read_json_value(std::string_view text, std::size_t max_depth);

}  // namespace quarlane
