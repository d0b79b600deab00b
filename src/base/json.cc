#include "base/json.h"

#include <set>

#include "base/utf8.h"

namespace quarlane {
namespace {

template <class J>
std::string dump_compact(const J& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

template <class J>
std::string dump_pretty(const J& value) {
  return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

struct DuplicateKey {
  std::string key;
};

}  // namespace

std::string to_json_text(const OrderedJson& value) { return dump_compact(value); }
std::string to_json_text(const Json& value) { return dump_compact(value); }
std::string to_pretty_json_text(const OrderedJson& value) { return dump_pretty(value); }
std::string to_pretty_json_text(const Json& value) { return dump_pretty(value); }

Result<Json, std::string> parse_json_strict(std::string_view text) {
  const std::string clean = utf8_lossy(text);
  std::vector<std::set<std::string>> keys_per_object;
  auto on_event = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        keys_per_object.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        keys_per_object.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!keys_per_object.back().insert(parsed.get<std::string>()).second) {
          throw DuplicateKey{parsed.get<std::string>()};
        }
        break;
      case Json::parse_event_t::array_start:
      case Json::parse_event_t::array_end:
      case Json::parse_event_t::value:
        break;
    }
    return true;
  };
  try {
    return Json::parse(clean, on_event);
  } catch (const DuplicateKey& dup) {
    return "duplicate field `" + dup.key + "`";
  } catch (const Json::exception& e) {
    return std::string(e.what());
  }
}

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + to_json_text(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "nothing";
  }
  return "value";
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

bool decode(const Json& value, std::string& out, DecodeError& error) {
  if (!value.is_string()) {
    error = {invalid_type(value, "a string"), {}};
    return false;
  }
  out = value.get<std::string>();
  return true;
}

bool decode(const Json& value, bool& out, DecodeError& error) {
  if (!value.is_boolean()) {
    error = {invalid_type(value, "a boolean"), {}};
    return false;
  }
  out = value.get<bool>();
  return true;
}

bool decode(const Json& value, std::uint64_t& out, DecodeError& error) {
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return true;
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(value.get<std::int64_t>());
    return true;
  }
  if (value.is_number_integer()) {
    error = {"invalid value: integer `" + value.dump() + "`, expected u64", {}};
  } else {
    error = {invalid_type(value, "u64"), {}};
  }
  return false;
}

bool decode(const Json& value, std::int64_t& out, DecodeError& error) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<std::int64_t>();
    return true;
  }
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(value.get<std::uint64_t>());
    return true;
  }
  error = {invalid_type(value, "i64"), {}};
  return false;
}

bool decode(const Json& value, double& out, DecodeError& error) {
  if (!value.is_number()) {
    error = {invalid_type(value, "f64"), {}};
    return false;
  }
  out = value.get<double>();
  return true;
}

bool decode(const Json& value, Json& out, DecodeError&) {
  out = value;
  return true;
}

const Json& pad_array_form(const Json& value, std::size_t required, std::size_t total,
                           Json& storage) {
  if (!value.is_array() || value.size() < required || value.size() >= total) return value;
  storage = value;
  while (storage.size() < total) storage.push_back(nullptr);
  return storage;
}

RecordReader::RecordReader(const Json& value, std::string_view record,
                           std::initializer_list<std::string_view> members_in_order)
    : value_(value), record_(record), members_(members_in_order) {
  if (!value_.is_object() && !value_.is_array()) {
    fail(invalid_type(value_, "struct " + record_));
  } else if (value_.is_array() && value_.size() > members_.size()) {
    fail("invalid length " + std::to_string(value_.size()) + ", expected fewer elements in array");
  } else if (value_.is_array() && value_.size() < members_.size()) {
    // The array form must give every member, optional ones included.
    fail("invalid length " + std::to_string(value_.size()) + ", expected struct " + record_ +
         " with " + std::to_string(members_.size()) + " elements");
  }
}

const Json* RecordReader::find(std::string_view member) const {
  if (value_.is_object()) {
    const auto it = value_.find(member);
    return it == value_.end() ? nullptr : &*it;
  }
  for (std::size_t i = 0; i < members_.size() && i < value_.size(); ++i) {
    if (members_[i] == member) return &value_[i];
  }
  return nullptr;
}

void RecordReader::fail(std::string message) {
  if (failed_) return;
  failed_ = true;
  error_ = DecodeError{std::move(message), record_};
}

void RecordReader::fail_member(std::string_view member, DecodeError inner) {
  if (failed_) return;
  failed_ = true;
  const std::string here = record_ + "." + std::string(member);
  if (inner.where.empty()) {
    inner.where = here;
  } else {
    inner.where = here + (inner.where.front() == '[' ? "" : ".") + inner.where;
  }
  error_ = std::move(inner);
}

}  // namespace quarlane
