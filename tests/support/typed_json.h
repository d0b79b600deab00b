// A JSON value as text with its number kinds spelled out, for comparing parsers: == alone
// takes 1 (signed) for 1 (unsigned).
#pragma once

#include <string>

#include "base/json.h"

namespace quarlane::testing {

inline std::string typed_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return "i" + value.dump();
    case Json::value_t::number_unsigned:
      return "u" + value.dump();
    case Json::value_t::number_float:
      return "f" + value.dump();
    case Json::value_t::array: {
      std::string out = "[";
      for (const auto& item : value) out += typed_json(item) + ",";
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      for (const auto& [key, item] : value.items()) {
        out += to_json_text(Json(key)) + ":" + typed_json(item) + ",";
      }
      return out + "}";
    }
    default:
      return to_json_text(value);
  }
}

}  // namespace quarlane::testing
