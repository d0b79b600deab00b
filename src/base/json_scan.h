// The two halves of parse_json_strict: the tree builder that both parsers feed, and a fast
// scanner for well-formed JSON that runs ahead of nlohmann's parser, whose lexer reads a character
// at a time and dominates the cost of large listing pages. It feeds the same events as nlohmann's
// SAX interface and gives up (returns false) on anything it does not accept, a handler refusing an
// event included: the caller then parses again with nlohmann, which supplies the exact error
// message. So it only has to be right about the input it accepts, which nlohmann accepts too, with
// the same values. Both stop at the nesting bound (kMaxJsonDepth): the scanner counts the depth
// of every value it reads, kept or skipped, and the tree builder that of the tree, so text
// nlohmann reads instead is held to the same bound.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"

namespace quarlane::json_scan {

// What the parser's event handlers below share: the error they stop with, the nesting bound
// and the wording of a key given twice, so the tree and the check without it refuse alike.
class SaxRules {
 public:
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 protected:
  // False, with the error set, when a container opened at `open_now` levels goes too deep.
  bool may_open(std::size_t open_now) {
    if (open_now < kMaxJsonDepth) return true;
    error_ = kJsonTooDeep;
    return false;
  }
  bool duplicate_key(std::string_view key) {
    error_ = "duplicate field `" + std::string(key) + "`";
    return false;
  }

 private:
  std::string error_;
};

// Builds the tree from parser events, refusing a key given twice in one object. The check
// is the insertion into the object being built, so it costs nothing extra.
class DomBuilder : public SaxRules {
 public:
  explicit DomBuilder(Json& root) : root_(root) {}

  bool null() { return place(Json(nullptr)); }
  bool boolean(bool v) { return place(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return place(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return place(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return place(Json(v)); }
  bool string(Json::string_t& v) { return place(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return place(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(Json::string_t& k) {
    auto& members = stack_.back()->get_ref<Json::object_t&>();
    auto [it, inserted] = members.try_emplace(std::move(k));
    if (!inserted) return duplicate_key(it->first);
    slot_ = &it->second;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

 private:
  // Where the next value goes: the root, the member named by the last key, or the end of
  // the innermost array.
  Json* target() {
    if (stack_.empty()) return &root_;
    if (stack_.back()->is_array()) {
      auto& items = stack_.back()->get_ref<Json::array_t&>();
      items.emplace_back();
      return &items.back();
    }
    return slot_;
  }
  bool place(Json&& value) {
    *target() = std::move(value);
    return true;
  }
  bool open(Json&& container) {
    if (!may_open(stack_.size())) return false;
    Json* at = target();
    *at = std::move(container);
    stack_.push_back(at);
    return true;
  }

  Json& root_;
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;
};

inline bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The character a one-letter escape stands for ("\n" and the like), or none for "u" and
// any letter JSON does not know.
inline std::optional<char> simple_escape(char letter) {
  switch (letter) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return std::nullopt;
  }
}

// What a "\u" escape reads as: four hex digits, and after a high surrogate the "\u" escape
// of its low half, joined into one code point. The one decoder of these escapes: each
// reader words the faults its own way.
struct UnicodeEscape {
  enum class Fault {
    None,
    Truncated,      // the text ended inside the escape
    NotHex,         // a digit that is not hexadecimal
    NoLowHalf,      // a high surrogate not followed by a "\u" escape
    LoneSurrogate,  // a low surrogate alone, or a high one followed by no low one
  };
  char32_t code = 0;           // the code point; for a lone surrogate, that surrogate
  const char* next = nullptr;  // where reading goes on: past the code point, or past the
                               // digits of a lone surrogate
  bool lone = false;           // a surrogate without its other half (`code`, `next` set)
  Fault fault = Fault::None;
  const char* fault_end = nullptr;  // just past the byte at fault, or the end of the text
};

namespace detail {
// Four hex digits at `p`, moved past what was read; on a fault `p` is just past the byte
// at fault (or at `end`).
inline UnicodeEscape::Fault hex4(const char*& p, const char* end, char32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (p == end) return UnicodeEscape::Fault::Truncated;
    const char c = *p++;
    out <<= 4;
    if (c >= '0' && c <= '9') {
      out |= static_cast<char32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      out |= static_cast<char32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      out |= static_cast<char32_t>(c - 'A' + 10);
    } else {
      return UnicodeEscape::Fault::NotHex;
    }
  }
  return UnicodeEscape::Fault::None;
}
}  // namespace detail

// Reads the escape whose "\u" ends just before `p`.
inline UnicodeEscape read_unicode_escape(const char* p, const char* end) {
  using Fault = UnicodeEscape::Fault;
  UnicodeEscape e;
  char32_t unit = 0;
  if (const Fault f = detail::hex4(p, end, unit); f != Fault::None) {
    e.fault = f;
    e.fault_end = p;
    return e;
  }
  e.code = unit;
  e.next = p;
  const auto lone = [&e, &p](Fault why) {
    e.lone = true;
    e.fault = why;
    e.fault_end = p;
    return e;
  };
  if (unit >= 0xDC00 && unit <= 0xDFFF) return lone(Fault::LoneSurrogate);
  if (unit < 0xD800 || unit > 0xDBFF) return e;
  // A high surrogate: its low half must follow as an escape of its own.
  if (p == end) return lone(Fault::Truncated);
  if (*p++ != '\\') return lone(Fault::NoLowHalf);
  if (p == end) return lone(Fault::Truncated);
  if (*p++ != 'u') return lone(Fault::NoLowHalf);
  char32_t low = 0;
  if (const Fault f = detail::hex4(p, end, low); f != Fault::None) return lone(f);
  if (low < 0xDC00 || low > 0xDFFF) return lone(Fault::LoneSurrogate);
  e.code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  e.next = p;
  return e;
}

// The checks of DomBuilder without the tree: a key given twice in one object, nesting past
// kMaxJsonDepth and the parser's own errors, with the same messages. Holds only the keys
// of the objects open at the moment.
class Checker : public SaxRules {
 public:
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }

  bool start_object(std::size_t) { return open(true); }
  bool key(Json::string_t& k) {
    auto& keys = open_.back();
    return keys.insert(k).second || duplicate_key(k);
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() {
    open_.pop_back();
    return true;
  }

 private:
  bool open(bool) {
    if (!may_open(open_.size())) return false;
    open_.emplace_back();
    return true;
  }

  std::vector<std::set<std::string, std::less<>>> open_;  // an array's set stays empty
};

// The value of a number token of the JSON grammar (`integer`: without fraction or exponent),
// fed to `handler` as nlohmann's parser reads it: an integer that fits stays one, signed when
// it has a sign (so "-0" is the integer 0), anything else is the nearest double, 0 for one too
// small; false for one beyond a double's range. The one reading of JSON numbers.
template <class Handler>
bool number_value(std::string_view token, bool integer, Handler& handler) {
  const char* begin = token.data();
  const char* end = begin + token.size();
  if (integer && token.front() == '-') {
    std::int64_t value = 0;
    if (std::from_chars(begin, end, value).ec == std::errc()) return handler.number_integer(value);
  } else if (integer) {
    std::uint64_t value = 0;
    if (std::from_chars(begin, end, value).ec == std::errc()) return handler.number_unsigned(value);
  }
  double value = 0;
  const auto read = std::from_chars(begin, end, value);
  if (read.ec == std::errc::result_out_of_range) {
    // Too large or too small; strtod tells which, as nlohmann's parser reads it.
    value = std::strtod(std::string(token).c_str(), nullptr);
    if (std::isinf(value)) return false;
  } else if (read.ec != std::errc() || read.ptr != end) {
    return false;
  }
  const std::string text(token);
  return handler.number_float(value, text);
}

class Scanner {
 public:
  explicit Scanner(std::string_view text, LoneSurrogates lone = LoneSurrogates::Refuse)
      : p_(text.data()), end_(text.data() + text.size()), lone_(lone) {}

  void skip_space() {
    while (p_ != end_ && is_space(*p_)) ++p_;
  }
  // One array or object deeper, counted from the start of the text whoever reads the value;
  // false past kMaxJsonDepth.
  bool enter() { return ++depth_ <= kMaxJsonDepth; }
  void leave() { --depth_; }
  bool at_end() const { return p_ == end_; }
  char peek() const { return p_ == end_ ? '\0' : *p_; }
  // Where the scanner stands, and a return there (for a value read again another way).
  struct Mark {
    const char* at;
    std::size_t depth;
  };
  Mark mark() const { return {p_, depth_}; }
  void rewind(Mark mark) {
    p_ = mark.at;
    depth_ = mark.depth;
  }
  bool eat(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool eat_word(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // A string after its opening quote, unescaped into `out`. The text is valid UTF-8, so
  // bytes from 0x80 up are copied as they are.
  bool string(std::string& out) {
    out.clear();
    const char* run = p_;
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++p_;
        continue;
      }
      out.append(run, p_);
      ++p_;
      if (!escape(out)) return false;
      run = p_;
    }
    return false;
  }

  // A number by the JSON grammar; integers that fit stay integers, as nlohmann keeps them.
  template <class Handler>
  bool number(Handler& handler) {
    const char* start = p_;
    eat('-');
    if (eat('0')) {
    } else if (digit()) {
      while (digit()) {
      }
    } else {
      return false;
    }
    bool integer = true;
    if (eat('.')) {
      integer = false;
      if (!digit()) return false;
      while (digit()) {
      }
    }
    if (peek() == 'e' || peek() == 'E') {
      integer = false;
      ++p_;
      if (!eat('+')) eat('-');
      if (!digit()) return false;
      while (digit()) {
      }
    }
    return number_value(std::string_view(start, static_cast<std::size_t>(p_ - start)), integer,
                        handler);
  }

 private:
  bool digit() {
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    ++p_;
    return true;
  }

  bool escape(std::string& out) {
    if (p_ == end_) return false;
    const char letter = *p_++;
    if (const auto c = simple_escape(letter)) {
      out.push_back(*c);
      return true;
    }
    if (letter != 'u') return false;
    const UnicodeEscape e = read_unicode_escape(p_, end_);
    if (e.fault == UnicodeEscape::Fault::None) {
      append_utf8(out, e.code);
      p_ = e.next;
      return true;
    }
    if (!e.lone) return false;
    p_ = e.next;  // what follows a lone high half is read again as it stands
    return lone_surrogate(out, e.code);
  }

  bool lone_surrogate(std::string& out, char32_t unit) {
    if (lone_ == LoneSurrogates::Refuse) return false;
    out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
    out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    return true;
  }

  const char* p_;
  const char* end_;
  LoneSurrogates lone_;
  std::size_t depth_ = 0;
};

// Feeds `handler` the events of the one value at the scanner's position (after white
// space), leaving the scanner just past it. Iterative, so nesting depth costs heap, not
// stack; gives up past kMaxJsonDepth.
template <class Handler>
bool scan_value(Scanner& in, Handler& handler) {
  std::vector<char> open;  // '{' or '[' for each container being read
  std::string buffer;
  in.skip_space();
  for (;;) {
    // A value.
    switch (in.peek()) {
      case '{':
        in.eat('{');
        if (!in.enter() || !handler.start_object(static_cast<std::size_t>(-1))) return false;
        in.skip_space();
        if (in.eat('}')) {
          in.leave();
          if (!handler.end_object()) return false;
          break;
        }
        open.push_back('{');
        if (!in.eat('"') || !in.string(buffer) || !handler.key(buffer)) return false;
        in.skip_space();
        if (!in.eat(':')) return false;
        in.skip_space();
        continue;
      case '[':
        in.eat('[');
        if (!in.enter() || !handler.start_array(static_cast<std::size_t>(-1))) return false;
        in.skip_space();
        if (in.eat(']')) {
          in.leave();
          if (!handler.end_array()) return false;
          break;
        }
        open.push_back('[');
        continue;
      case '"':
        in.eat('"');
        if (!in.string(buffer) || !handler.string(buffer)) return false;
        break;
      case 't':
        if (!in.eat_word("true") || !handler.boolean(true)) return false;
        break;
      case 'f':
        if (!in.eat_word("false") || !handler.boolean(false)) return false;
        break;
      case 'n':
        if (!in.eat_word("null") || !handler.null()) return false;
        break;
      default:
        if (!in.number(handler)) return false;
        break;
    }
    // After a value: close containers until one goes on with another member or item.
    for (;;) {
      if (open.empty()) return true;
      in.skip_space();
      if (in.eat(',')) break;
      const char closing = open.back() == '{' ? '}' : ']';
      if (!in.eat(closing)) return false;
      open.pop_back();
      in.leave();
      if (!(closing == '}' ? handler.end_object() : handler.end_array())) return false;
    }
    in.skip_space();
    if (open.back() == '{') {
      if (!in.eat('"') || !in.string(buffer) || !handler.key(buffer)) return false;
      in.skip_space();
      if (!in.eat(':')) return false;
      in.skip_space();
    }
  }
}

// Feeds `handler` the events of `text`, which must be valid UTF-8 and hold one value (a
// byte order mark is left to the fallback). Kept lone surrogates make strings that are
// not valid UTF-8; nlohmann's parser refuses them, so no fallback accepts them.
template <class Handler>
bool scan(std::string_view text, Handler& handler, LoneSurrogates lone = LoneSurrogates::Refuse) {
  Scanner in(text, lone);
  if (!scan_value(in, handler)) return false;
  in.skip_space();
  return in.at_end();
}

}  // namespace quarlane::json_scan
