// Direct reading: a well-formed answer read straight into its record, with no tree in
// between, for the answers large enough for the tree to cost (listing pages). A record
// opts in with a `read_direct(json_direct::Reader&, T&)` overload beside its `decode`, both
// made from its table (base/json_record.h); decode_json_text then tries it first.
//
// The direct path handles only the plain shape: objects with every required member, each
// member of its expected type or null where optional, unknown members skipped. It gives up
// on anything else (the array form, a missing or mistyped member, a key given twice, a
// syntax error, nesting past kMaxJsonDepth, skipped members included), and decode_json_text
// then decodes through the tree, which yields the same record or the exact error. So a
// reader only has to be right about what it accepts.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_scan.h"

namespace quarlane::json_direct {

class Reader;

// The member names of a record in declaration order, and which of them are required (a
// bit per member). The record is named as its decoder names it, so an item of its arrays
// that does not decode is told located as the tree would locate it, without the tree.
// Made by a record's table (base/json_record.h).
class Fields {
 public:
  constexpr Fields(std::string_view record, std::span<const std::string_view> names,
                   unsigned required)
      : record_(record), count_(names.size()), required_(required) {
    if (count_ > kMax) throw std::logic_error("Fields: at most eight");
    for (std::size_t i = 0; i < count_; ++i) names_[i] = names[i];
  }

 private:
  friend class Reader;
  static constexpr std::size_t kMax = 8;
  std::string_view record_;  // a literal
  std::array<std::string_view, kMax> names_{};
  std::size_t count_;
  unsigned required_;
};

class Reader {
 public:
  explicit Reader(std::string_view text, LoneSurrogates lone = LoneSurrogates::Refuse)
      : in_(text, lone) {}

  // Reads one object as a record: `member(i)` reads the value of field i; other members
  // are skipped. False when a field repeats, a required one is missing, or anything fails.
  template <class ReadMember>
  bool record(const Fields& fields, ReadMember&& member) {
    unsigned seen = 0;
    const std::size_t depth = enter_object();
    bool ok = object_members([&](std::string& key) {
      for (std::size_t i = 0; i < fields.count_; ++i) {
        if (fields.names_[i] != key) continue;
        if ((seen & (1u << i)) != 0) return false;
        seen |= 1u << i;
        if (member(i)) return true;
        locate_fault(fields, i);
        return false;
      }
      return remember_key(depth, key) && skip();
    });
    leave_object();
    return ok && (seen & fields.required_) == fields.required_;
  }

  // Any value, checked as the tree parser would check it and thrown away.
  bool skip() {
    const std::size_t open_before = open_objects_;
    SkipHandler handler{*this, {}};
    const bool ok = json_scan::scan_value(in_, handler);
    open_objects_ = open_before;  // a failure can leave the skipped objects open
    return ok;
  }

  bool read(std::string& out) {
    in_.skip_space();
    return in_.eat('"') && in_.string(out);
  }
  bool read(bool& out) {
    in_.skip_space();
    if (in_.eat_word("true")) {
      out = true;
      return true;
    }
    out = false;
    return in_.eat_word("false");
  }
  bool read(std::uint64_t& out) {
    in_.skip_space();
    NumberHandler number;
    if (!in_.number(number)) return false;
    if (number.kind == NumberHandler::Unsigned) {
      out = number.unsigned_value;
    } else if (number.kind == NumberHandler::Signed && number.signed_value >= 0) {
      out = static_cast<std::uint64_t>(number.signed_value);  // "-0"
    } else {
      return false;
    }
    return true;
  }
  // A value kept whole, as a tree.
  bool read(Json& out) {
    json_scan::DomBuilder builder(out);
    return json_scan::scan_value(in_, builder);
  }
  // Null for absent.
  bool read_null() {
    in_.skip_space();
    return in_.eat_word("null");
  }
  bool at(char c) {
    in_.skip_space();
    return in_.peek() == c;
  }
  // Every item of an array through `item()`.
  template <class ReadItem>
  bool array(ReadItem&& item) {
    in_.skip_space();
    if (!in_.eat('[') || !in_.enter()) return false;
    in_.skip_space();
    if (in_.eat(']')) {
      in_.leave();
      return true;
    }
    for (;;) {
      if (!item()) return false;
      in_.skip_space();
      if (in_.eat(']')) {
        in_.leave();
        return true;
      }
      if (!in_.eat(',')) return false;
    }
  }
  bool at_end() {
    in_.skip_space();
    return in_.at_end();
  }

  // The item of an array that did not decode, when the records around it are named.
  const std::optional<DecodeError>& fault() const { return fault_; }

  // Where the reader stands, and a return there.
  struct Mark {
    json_scan::Scanner::Mark in;
    std::size_t open_objects;
  };
  Mark mark() {
    in_.skip_space();
    return {in_.mark(), open_objects_};
  }
  void rewind(Mark mark) {
    in_.rewind(mark.in);
    open_objects_ = mark.open_objects;
    fault_.reset();
    syntax_fault_ = false;
  }
  // An item of an array could not be read even as a tree: the text's syntax is at fault.
  void syntax_fault() {
    fault_ = DecodeError{};
    syntax_fault_ = true;
  }
  bool at_syntax_fault() const { return syntax_fault_; }
  // Item `index` of an array, read as a tree, did not decode.
  void item_fault(std::size_t index, DecodeError error) {
    std::string where = "[";
    where.append(std::to_string(index)).append("]");
    error.where = error.where.empty() ? where : where + "." + error.where;
    fault_ = std::move(error);
  }

 private:
  // A bound on the members an object may have for the duplicate check to stay linear;
  // a larger object goes to the tree path, whose map handles it.
  static constexpr std::size_t kMaxUnknownKeys = 64;

  struct NumberHandler {
    enum Kind { Signed, Unsigned, Float } kind = Float;
    std::int64_t signed_value = 0;
    std::uint64_t unsigned_value = 0;
    bool number_integer(std::int64_t v) {
      kind = Signed;
      signed_value = v;
      return true;
    }
    bool number_unsigned(std::uint64_t v) {
      kind = Unsigned;
      unsigned_value = v;
      return true;
    }
    bool number_float(double, const std::string&) { return true; }
  };

  // Skipped values are thrown away, but a key given twice in one of their objects still
  // makes the answer malformed.
  struct SkipHandler {
    Reader& reader;
    std::vector<std::size_t> depths;
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(std::int64_t) { return true; }
    bool number_unsigned(std::uint64_t) { return true; }
    bool number_float(double, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool start_object(std::size_t) {
      depths.push_back(reader.enter_object());
      return true;
    }
    bool key(std::string& k) { return reader.remember_key(depths.back(), k); }
    bool end_object() {
      depths.pop_back();
      reader.leave_object();
      return true;
    }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
  };

  template <class ReadMember>
  bool object_members(ReadMember&& member) {
    in_.skip_space();
    if (!in_.eat('{') || !in_.enter()) return false;
    in_.skip_space();
    if (in_.eat('}')) {
      in_.leave();
      return true;
    }
    for (;;) {
      in_.skip_space();
      if (!in_.eat('"') || !in_.string(key_)) return false;
      in_.skip_space();
      if (!in_.eat(':')) return false;
      if (!member(key_)) return false;
      in_.skip_space();
      if (in_.eat('}')) {
        in_.leave();
        return true;
      }
      if (!in_.eat(',')) return false;
    }
  }

  // The keys seen so far in each open object, kept by depth so their storage is reused.
  std::size_t enter_object() {
    if (open_objects_ == keys_.size()) keys_.emplace_back();
    keys_[open_objects_].clear();
    return open_objects_++;
  }
  void leave_object() { --open_objects_; }
  bool remember_key(std::size_t depth, const std::string& key) {
    auto& keys = keys_[depth];
    if (keys.size() >= kMaxUnknownKeys) return false;
    for (const auto& k : keys) {
      if (k == key) return false;
    }
    keys.push_back(key);
    return true;
  }

  // Adds the record and member around a fault, as RecordReader does.
  void locate_fault(const Fields& fields, std::size_t field) {
    if (!fault_) return;
    std::string here(fields.record_);
    here.append(".").append(fields.names_[field]);
    auto& where = fault_->where;
    where = where.empty() ? here : here + (where.front() == '[' ? "" : ".") + where;
  }

  json_scan::Scanner in_;
  std::optional<DecodeError> fault_;
  bool syntax_fault_ = false;
  std::string key_;
  std::vector<std::vector<std::string>> keys_;
  std::size_t open_objects_ = 0;
};

template <class T>
bool read_direct(Reader& in, std::optional<T>& out) {
  if (in.read_null()) {
    out.reset();
    return true;
  }
  T item{};
  if (!read_direct(in, item)) return false;
  out = std::move(item);
  return true;
}

// An item that is not of the plain shape is read again as a tree of its own and decoded
// from it, so that what the tree would accept is kept and what it would refuse is told
// without the tree of the whole answer.
template <class T>
bool read_direct(Reader& in, std::vector<T>& out) {
  out.clear();
  return in.array([&] {
    const auto mark = in.mark();
    out.emplace_back();
    if (read_direct(in, out.back())) return true;
    out.pop_back();
    if constexpr (requires(const Json& value, T& item, DecodeError& error) {
                    decode(value, item, error);
                  }) {
      in.rewind(mark);
      Json tree;
      if (!in.read(tree)) {
        in.syntax_fault();  // the tree would fail here as well
        return false;
      }
      T item{};
      DecodeError error;
      if (decode(tree, item, error)) {
        out.push_back(std::move(item));
        return true;
      }
      in.item_fault(out.size(), std::move(error));
    }
    return false;
  });
}

inline bool read_direct(Reader& in, std::string& out) { return in.read(out); }
inline bool read_direct(Reader& in, bool& out) { return in.read(out); }
inline bool read_direct(Reader& in, std::uint64_t& out) { return in.read(out); }
inline bool read_direct(Reader& in, Json& out) { return in.read(out); }

// The whole of `text` as one T, or false to take the tree path. When an item of an array
// did not decode, `fault` tells why (or what the text's syntax is refused for first, as
// the tree would tell), and the tree is not needed.
template <class T>
bool read_document(std::string_view text, T& out, LoneSurrogates lone,
                   std::optional<std::string>& fault) {
  if (!is_valid_utf8(text)) return false;
  Reader in(text, lone);
  if (read_direct(in, out) && in.at_end()) return true;
  if (in.fault()) {
    if (auto syntax = json_text_error(text, lone)) {
      fault = std::move(*syntax);
    } else if (!in.at_syntax_fault()) {
      fault = in.fault()->located();
    }
  }
  return false;
}

template <class T>
bool read_document(std::string_view text, T& out, LoneSurrogates lone) {
  std::optional<std::string> fault;
  return read_document(text, out, lone, fault);
}

template <class T>
bool read_document(std::string_view text, T& out) {
  return read_document(text, out, LoneSurrogates::Refuse);
}

}  // namespace quarlane::json_direct
