// One table per provider record: its name, each member's JSON name with the field it fills
// and whether it is required, and the record's array form. Both readers of the record come
// from the table, so a member is named once: `decode` (through the tree, by RecordReader's
// rule) and `read` (straight from the text, base/json_direct.h). A record's own `decode` and
// `read_direct` overloads forward to its table.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/json.h"
#include "base/json_direct.h"

namespace quarlane::json_record {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// A member filling a std::optional field is optional (missing or null: absent); any other is
// required.
template <class Record, class Value>
struct Member {
  static constexpr bool kRequired = !kIsOptional<Value>;
  std::string_view name;  // a literal
  Value Record::*field;
};

template <class Record, class Value>
requires(!kIsOptional<Value>) constexpr Member<Record, Value> required(std::string_view name,
                                                                       Value Record::*field) {
  return {name, field};
}

template <class Record, class Value>
constexpr Member<Record, std::optional<Value>> optional(std::string_view name,
                                                        std::optional<Value> Record::*field) {
  return {name, field};
}

// The array form: the record's first `members` members in declaration order (any after them
// come in the object form only), of which an array may leave optional ones off its end down
// to `fewest`.
struct ArrayForm {
  std::size_t members;
  std::size_t fewest;
};

namespace detail {

template <class T>
bool read_value(json_direct::Reader& in, T& out) {
  using json_direct::read_direct;
  return read_direct(in, out);
}

}  // namespace detail

template <class Record, class... Values>
class Table {
 public:
  constexpr Table(std::string_view record, ArrayForm array, Member<Record, Values>... members)
      : record_(record),
        array_(array),
        members_(members...),
        names_{members.name...},
        fields_(record, names_, required_bits()) {}

  bool decode(const Json& value, Record& out, DecodeError& error) const {
    Json storage;
    RecordReader reader(pad_array_form(value, array_.fewest, array_.members, storage), record_,
                        std::span(names_).first(array_.members));
    std::apply([&](const auto&... member) { (take(reader, member, out), ...); }, members_);
    return reader.finish(error);
  }

  bool read(json_direct::Reader& in, Record& out) const {
    return in.record(fields_, [&](std::size_t field) {
      return read_field(in, out, field, std::index_sequence_for<Values...>{});
    });
  }

 private:
  static constexpr unsigned required_bits() {
    unsigned bits = 0;
    unsigned bit = 1;
    ((bits |= Member<Record, Values>::kRequired ? bit : 0u, bit <<= 1), ...);
    return bits;
  }

  template <class Value>
  static void take(RecordReader& reader, const Member<Record, Value>& member, Record& out) {
    if constexpr (Member<Record, Value>::kRequired) {
      reader.required(member.name, out.*member.field);
    } else {
      reader.optional(member.name, out.*member.field);
    }
  }

  template <std::size_t... I>
  bool read_field(json_direct::Reader& in, Record& out, std::size_t field,
                  std::index_sequence<I...>) const {
    bool ok = false;
    (void)((field == I && (ok = detail::read_value(in, out.*std::get<I>(members_).field), true)) ||
           ...);
    return ok;
  }

  std::string_view record_;
  ArrayForm array_;
  std::tuple<Member<Record, Values>...> members_;
  std::array<std::string_view, sizeof...(Values)> names_;
  json_direct::Fields fields_;
};

}  // namespace quarlane::json_record
