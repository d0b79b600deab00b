/*
 * Writes JSON through nlohmann's dump in compact or two-space form, with ill-formed UTF-8
 * replaced, and append_json_string produces the same string literal without a tree.
 * parse_json_strict and json_text_error both first repair invalid UTF-8. They then try the fast
 * json_scan scanner and fall back to nlohmann's SAX parser only for text the scanner refuses, so
 * errors carry nlohmann's wording. The scalar decode overloads and RecordReader turn a parsed tree
 * into records. RecordReader keeps only the first failure and prefixes it with record and member
 * names.
 */
#include "base/json.h"

#include <algorithm>
#include <stdexcept>

#include "base/json_scan.h"
#include "base/utf8.h"

namespace quarlane {
namespace {

template <class J>
std::string dump_compact(const J& value) {
  // An indent of -1 gives compact output. ensure_ascii false keeps raw UTF-8, and the replace
  // handler writes U+FFFD for ill-formed bytes instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

template <class J>
std::string dump_pretty(const J& value) {
  return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// JSON string escapes for the bytes below 0x20, as nlohmann writes them.
void append_control_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\b':
      out.append("\\b");
      return;
    case '\t':
      out.append("\\t");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\r':
      out.append("\\r");
      return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escaped, sizeof escaped);
    }
  }
}

// nlohmann's lexer takes a NUL byte between tokens for the end of the text, so a value
// followed by a NUL and anything at all would be accepted whole. Such text is refused with
// the message the parser gives any other stray control character there: it is parsed again
// with its NULs made U+0001, which fails at the first of them (the end of "last read"), and
// that character is named as the NUL it was.
std::string stray_nul_error(std::string_view text) {
  std::string marked(text);
  std::replace(marked.begin(), marked.end(), '\0', '\x01');
  Json ignored;
  json_scan::DomBuilder builder(ignored);
  // If the marked text somehow parses, there is no located message to reuse, and a generic one is
  // returned.
  if (Json::sax_parse(marked.begin(), marked.end(), &builder)) return "invalid literal";
  std::string message = builder.error();
  // The last occurrence is taken because the offending character ends nlohmann's message. Eight is
  // the length of "<U+0001>".
  if (const auto at = message.rfind("<U+0001>"); at != std::string::npos) {
    message.replace(at, 8, "<U+0000>");
  }
  return message;
}

}  // namespace

std::string to_json_text(const OrderedJson& value) { return dump_compact(value); }
std::string to_json_text(const Json& value) { return dump_compact(value); }
std::string to_pretty_json_text(const OrderedJson& value) { return dump_pretty(value); }
std::string to_pretty_json_text(const Json& value) { return dump_pretty(value); }

void append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    // Routing invalid UTF-8 through the tree writer keeps its U+FFFD replacement identical to
    // to_json_text.
    out.append(to_json_text(Json(std::string(text))));  // rare: the writer's own repair
    return;
  }
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes at or above 0x20, UTF-8 lead and continuation bytes included, are copied in runs. For
    // a"b, "a" is appended at i = 1, then \" is written, then "b" is appended after the loop.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else {
      append_control_escape(out, c);
    }
  }
  out.append(text, run, text.size() - run);
  out.push_back('"');
}

Result<Json, std::string> parse_json_strict(std::string_view text, LoneSurrogates lone) {
  // The repaired copy must live as long as `text` views it.
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = utf8_lossy(text);
    text = repaired;
  }
  {
    Json root;
    json_scan::DomBuilder builder(root);
    // The inner scope discards a half-built tree before the fallback builds into a fresh one.
    if (json_scan::scan(text, builder, lone)) return root;
  }
  // Not accepted by the fast scanner: nlohmann's parser decides, with its own messages.
  Json root;
  json_scan::DomBuilder builder(root);
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return builder.error();
  // The NUL check comes after a successful parse, because nlohmann stops at the NUL and would
  // accept the rest unread.
  if (text.find('\0') != std::string_view::npos) return stray_nul_error(text);
  return root;
}

std::optional<std::string> json_text_error(std::string_view text, LoneSurrogates lone) {
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = utf8_lossy(text);
    text = repaired;
  }
  {
    json_scan::Checker checker;
    // The same two-stage check as parse_json_strict, with a Checker that builds no tree.
    if (json_scan::scan(text, checker, lone)) return std::nullopt;
  }
  json_scan::Checker checker;
  if (!Json::sax_parse(text.begin(), text.end(), &checker)) return checker.error();
  return std::nullopt;
}

const Json* member(const Json* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // to_json_text quotes and escapes the string, so it can be embedded in the message.
      return "string " + to_json_text(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      return "nothing";
  }
  // Reached only for a type value outside the listed cases.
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

// Accepts unsigned values, and signed ones only when they are non-negative. A negative integer
// gets an "invalid value" message, for example "invalid value: integer `-5`, expected u64", while
// floats and other types get "invalid type".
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

// Unsigned values are accepted up to INT64_MAX; 2^63 is refused with an "invalid type" message.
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

// Any number is accepted, integers included.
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
  // Only arrays with required <= size < total are padded. With required 2 and total 4, [a,b,c]
  // becomes [a,b,c,null]. The returned reference may point into `storage`, which must outlive its
  // use.
  if (!value.is_array() || value.size() < required || value.size() >= total) return value;
  storage = value;
  while (storage.size() < total) storage.push_back(nullptr);
  return storage;
}

RecordReader::RecordReader(const Json& value, std::string_view record,
                           std::span<const std::string_view> members_in_order)
    : value_(value), record_(record), member_count_(members_in_order.size()) {
  // members_ is a fixed array of kMaxMembers, so more names cannot be stored.
  if (member_count_ > kMaxMembers) throw std::logic_error("RecordReader: too many members");
  std::copy(members_in_order.begin(), members_in_order.end(), members_.begin());
  // A shape error is recorded at once, so every later required or optional read does nothing and
  // finish reports that error.
  if (!value_.is_object() && !value_.is_array()) {
    fail(invalid_type(value_, "struct " + std::string(record_)));
  } else if (value_.is_array() && value_.size() > member_count_) {
    fail("invalid length " + std::to_string(value_.size()) + ", expected fewer elements in array");
  } else if (value_.is_array() && value_.size() < member_count_) {
    // The array form must give every member, optional ones included.
    fail("invalid length " + std::to_string(value_.size()) + ", expected struct " +
         std::string(record_) + " with " + std::to_string(member_count_) + " elements");
  }
}

const Json* RecordReader::find(std::string_view member) const {
  if (value_.is_object()) {
    const auto it = value_.find(member);
    return it == value_.end() ? nullptr : &*it;
  }
  // In the array form a member is found by its position in the declared order; the loop is bounded
  // by both counts.
  for (std::size_t i = 0; i < member_count_ && i < value_.size(); ++i) {
    if (members_[i] == member) return &value_[i];
  }
  return nullptr;
}

void RecordReader::fail(std::string message) {
  // Only the first failure is kept.
  if (failed_) return;
  failed_ = true;
  error_ = DecodeError{std::move(message), std::string(record_)};
}

void RecordReader::fail_member(std::string_view member, DecodeError inner) {
  if (failed_) return;
  failed_ = true;
  std::string here(record_);
  here.append(".").append(member);
  // A nested location starting with an index is attached without a dot. For example,
  // "Page.entries" plus "[2].size" gives "Page.entries[2].size"; any other nested location is
  // joined with ".".
  if (inner.where.empty()) {
    inner.where = here;
  } else {
    inner.where = here + (inner.where.front() == '[' ? "" : ".") + inner.where;
  }
  error_ = std::move(inner);
}

}  // namespace quarlane
