// JSON conventions of the core. Provider answers are parsed strictly (a key given twice in
// one object is an error) and read into records with RecordReader; our own records are
// written with fixed key order, compact, raw UTF-8, invalid UTF-8 replaced by U+FFFD.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quarlane {

using Json = nlohmann::json;                 // free-form values: keys sorted
using OrderedJson = nlohmann::ordered_json;  // our records: keys in insertion order

// Compact text, raw UTF-8; ill-formed UTF-8 in strings becomes U+FFFD.
std::string to_json_text(const OrderedJson& value);
std::string to_json_text(const Json& value);
// Appends `text` as a JSON string literal, exactly as to_json_text writes it; for writers
// that build large answers piece by piece without a JSON tree.
void append_json_string(std::string& out, std::string_view text);
// Two-space indentation, as the saved files use.
std::string to_pretty_json_text(const OrderedJson& value);
std::string to_pretty_json_text(const Json& value);

// JSON read from outside (command lines, page calls, provider answers, saved files) nests
// arrays and objects at most this deep. Deeper text is refused with kJsonTooDeep while it
// is parsed, before anything copies, prints or walks the tree, all of which recurse per level.
inline constexpr std::size_t kMaxJsonDepth = 512;
inline constexpr std::string_view kJsonTooDeep = "JSON nested too deeply";

// How a "\u" escape of a lone UTF-16 surrogate is read: refused, the answer malformed; or
// kept in its three-byte form, which is never valid UTF-8, for readers that would rather
// pass over the one string holding it than fail the whole answer (remote listings).
enum class LoneSurrogates { Refuse, Keep };

// Parses text as JSON; ill-formed UTF-8 is replaced first, a key given twice in one object
// is an error, nesting past kMaxJsonDepth is kJsonTooDeep. The error is the parser's message.
Result<Json, std::string> parse_json_strict(std::string_view text,
                                            LoneSurrogates lone = LoneSurrogates::Refuse);

// The member `key` of an object, or nullptr (also when `value` is null or no object); calls
// chain through absent members: member(member(v, "a"), "b").
const Json* member(const Json* value, std::string_view key);

// How a value is named in a type error: "string \"abc\"", "integer `5`", "map", ...
std::string describe_json(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);

// A decoding failure: `message` in the reader's usual words ("missing field `x`",
// "invalid type: null, expected a string", ...); `where` names the record and member of
// the innermost failure ("CopyItem.size", "entries[2]").
struct DecodeError {
  std::string message;
  std::string where;
  // "<message> at <where>", for texts that must say where a provider answer went wrong.
  std::string located() const { return where.empty() ? message : message + " at " + where; }
};

// Decoders for the member types; a record type adds its own `decode` overload in its
// namespace (found by argument-dependent lookup), usually written with RecordReader.
bool decode(const Json& value, std::string& out, DecodeError& error);
bool decode(const Json& value, bool& out, DecodeError& error);
bool decode(const Json& value, std::uint64_t& out, DecodeError& error);
bool decode(const Json& value, std::int64_t& out, DecodeError& error);
bool decode(const Json& value, double& out, DecodeError& error);
bool decode(const Json& value, Json& out, DecodeError& error);

template <class T>
bool decode(const Json& value, std::vector<T>& out, DecodeError& error) {
  if (!value.is_array()) {
    error = {invalid_type(value, "a sequence"), {}};
    return false;
  }
  out.clear();
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    T item{};
    if (!decode(value[i], item, error)) {
      // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "[" + string.
      std::string index = "[";
      index.append(std::to_string(i)).append("]");
      error.where = error.where.empty() ? index : index + "." + error.where;
      return false;
    }
    out.push_back(std::move(item));
  }
  return true;
}

// Reads one record of a provider answer by the shared rule: members not named are
// ignored, a missing required member is an error, a missing or null optional member is
// absent, and the array form (members in declaration order) is accepted too. The first
// failure is kept; later reads do nothing.
class RecordReader {
 public:
  // `record` and the member names are string literals; at most eight members.
  RecordReader(const Json& value, std::string_view record,
               std::span<const std::string_view> members_in_order);
  RecordReader(const Json& value, std::string_view record,
               std::initializer_list<std::string_view> members_in_order)
      : RecordReader(
            value, record,
            std::span<const std::string_view>(members_in_order.begin(), members_in_order.size())) {}

  template <class T>
  RecordReader& required(std::string_view member, T& out) {
    if (failed_) return *this;
    const Json* v = find(member);
    if (v == nullptr) {
      fail("missing field `" + std::string(member) + "`");
      return *this;
    }
    DecodeError inner;
    if (!decode(*v, out, inner)) fail_member(member, std::move(inner));
    return *this;
  }

  template <class T>
  RecordReader& optional(std::string_view member, std::optional<T>& out) {
    out.reset();
    if (failed_) return *this;
    const Json* v = find(member);
    if (v == nullptr || v->is_null()) return *this;
    T item{};
    DecodeError inner;
    if (!decode(*v, item, inner)) {
      fail_member(member, std::move(inner));
      return *this;
    }
    out = std::move(item);
    return *this;
  }

  // True when every read so far succeeded; otherwise `error` holds the first failure.
  bool finish(DecodeError& error) const {
    if (failed_) error = error_;
    return !failed_;
  }

 private:
  const Json* find(std::string_view member) const;
  void fail(std::string message);
  void fail_member(std::string_view member, DecodeError inner);

  static constexpr std::size_t kMaxMembers = 8;

  const Json& value_;
  std::string_view record_;  // a literal: records are named by string constants
  std::array<std::string_view, kMaxMembers> members_{};  // no allocation per record read
  std::size_t member_count_ = 0;
  bool failed_ = false;
  DecodeError error_;
};

// The array form of a provider record may leave trailing optional members off: pads such
// an array with nulls (absent) up to `total` members, in `storage`; anything else, an
// array too short for the `required` members included, comes back unchanged.
const Json& pad_array_form(const Json& value, std::size_t required, std::size_t total,
                           Json& storage);

// What parse_json_strict would refuse `text` for, found without building the tree; none
// when it would parse.
std::optional<std::string> json_text_error(std::string_view text,
                                           LoneSurrogates lone = LoneSurrogates::Refuse);

namespace json_direct {
class Reader;
template <class T>
bool read_document(std::string_view text, T& out, LoneSurrogates lone,
                   std::optional<std::string>& fault);
}  // namespace json_direct

// Parses `text` strictly and decodes it as T; the error is the parser's message or the
// decoder's message with the record and member where it failed. A record with a direct
// reader (base/json_direct.h) is read without a tree when the text has the plain shape.
template <class T>
Result<T, std::string> decode_json_text(std::string_view text,
                                        LoneSurrogates lone = LoneSurrogates::Refuse) {
  if constexpr (requires(json_direct::Reader & in, T & out) { read_direct(in, out); }) {
    T out{};
    std::optional<std::string> fault;
    if (json_direct::read_document(text, out, lone, fault)) return out;
    // An item of a large page that does not decode is told without the page's tree.
    if (fault) return *std::move(fault);
  }
  auto parsed = parse_json_strict(text, lone);
  if (!parsed) return parsed.error();
  T out{};
  DecodeError error;
  if (!decode(*parsed, out, error)) return error.located();
  return out;
}

}  // namespace quarlane
