#include "base/json_value_reader.h"

#include <algorithm>

#include "base/json_scan.h"
#include "base/utf8.h"

namespace quarlane {
namespace {

struct ParseError {
  std::string message;
  std::size_t index;  // bytes up to and including the offending one
};

class Reader {
 public:
  // With `max_depth` 1, "[1]" reads but "[[1]]" fails at the inner '[' (depth 2 > 1); with 0, only
  // scalars read.
  Reader(std::string_view text, std::size_t max_depth)
      : s_(text), max_depth_(std::min(max_depth, kMaxJsonDepth)) {}

  Result<Json, std::string> read() {
    Json value;
    // The value must be followed by nothing but white space; "1 2" fails with "trailing
    // characters" blamed on the '2'.
    if (!value_at(value, 0) || !end()) return describe();
    return value;
  }

 private:
  // `error` blames the bytes consumed so far; `peek_error` the byte about to be read.
  bool error(std::string message) {
    err_ = {std::move(message), i_};
    return false;
  }
  bool peek_error(std::string message) {
    // At the end of the text the blame stays at the text's length instead of running past it.
    err_ = {std::move(message), std::min(i_ + 1, s_.size())};
    return false;
  }

  std::string describe() const {
    const std::string_view before = s_.substr(0, err_.index);
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    std::size_t line = 1;
    for (std::size_t k = 0; k < line_start; ++k) line += s_[k] == '\n' ? 1 : 0;
    return err_.message + " at line " + std::to_string(line) + " column " +
           std::to_string(err_.index - line_start);
  }

  bool at_end() const { return i_ >= s_.size(); }
  // Callers check `at_end` first; it reads `s_[i_]` unchecked.
  unsigned char peek() const { return static_cast<unsigned char>(s_[i_]); }

  // Skips white space; false at the end of the text.
  bool skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\n' || peek() == '\t' || peek() == '\r')) ++i_;
    // Callers use the false result to report end of text as an EOF error at the spot.
    return !at_end();
  }

  bool end() {
    if (skip_space()) return peek_error("trailing characters");
    return true;
  }

  bool value_at(Json& out, std::size_t depth) {
    if (!skip_space()) return peek_error("EOF while parsing a value");
    switch (peek()) {
      case 'n':
        ++i_;
        // The first letter is already consumed; `ident` checks the rest and blames the byte that
        // differs.
        if (!ident("ull")) return false;
        out = nullptr;
        return true;
      case 't':
        ++i_;
        if (!ident("rue")) return false;
        out = true;
        return true;
      case 'f':
        ++i_;
        if (!ident("alse")) return false;
        out = false;
        return true;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return number(out);
      case '"': {
        ++i_;
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case '[':
        if (depth + 1 > max_depth_) return peek_error("recursion limit exceeded");
        ++i_;
        return array(out, depth + 1);
      case '{':
        if (depth + 1 > max_depth_) return peek_error("recursion limit exceeded");
        ++i_;
        return object(out, depth + 1);
      default:
        return peek_error("expected value");
    }
  }

  bool ident(std::string_view rest) {
    for (const char c : rest) {
      if (at_end()) return error("EOF while parsing a value");
      if (s_[i_++] != c) return error("expected ident");
    }
    return true;
  }

  static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

  bool number(Json& out) {
    const std::size_t start = i_;
    if (peek() == '-') ++i_;
    if (at_end()) return error("EOF while parsing a value");
    // The first digit is consumed before it is checked, so "-x" blames the 'x'.
    const unsigned char first = static_cast<unsigned char>(s_[i_++]);
    if (!is_digit(first)) return error("invalid number");
    if (first == '0') {
      // A leading zero takes no more digits: "01" fails, blamed on the '1'.
      if (!at_end() && is_digit(peek())) return peek_error("invalid number");
    } else {
      while (!at_end() && is_digit(peek())) ++i_;
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++i_;
      if (at_end()) return peek_error("EOF while parsing a value");
      if (!is_digit(peek())) return peek_error("invalid number");
      while (!at_end() && is_digit(peek())) ++i_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (at_end()) return error("EOF while parsing a value");
      // An exponent needs at least one digit; "1e" at the end is an EOF error, "1ex" an invalid
      // number.
      if (!is_digit(static_cast<unsigned char>(s_[i_++]))) return error("invalid number");
      while (!at_end() && is_digit(peek())) ++i_;
    }
    // The grammar is already checked here, so `number_value` fails only for a double beyond range,
    // such as "1e400"; an integer too large for 64 bits becomes a double instead.
    json_scan::DomBuilder value(out);
    if (!json_scan::number_value(s_.substr(start, i_ - start), !is_float, value)) {
      return error("number out of range");
    }
    return true;
  }

  // Called just past the backslash.
  bool escape(std::string& out) {
    if (at_end()) return error("EOF while parsing a string");
    const char letter = s_[i_++];
    if (const auto c = json_scan::simple_escape(letter)) {
      out.push_back(*c);
      return true;
    }
    if (letter != 'u') return error("invalid escape");
    const char* const begin = s_.data();
    const json_scan::UnicodeEscape e =
        json_scan::read_unicode_escape(begin + i_, begin + s_.size());
    using Fault = json_scan::UnicodeEscape::Fault;
    // Every fault moves `i_` to `fault_end`, so the message blames the byte at fault or the end of
    // the text. A lone surrogate is always refused here, never kept.
    switch (e.fault) {
      case Fault::None:
        append_utf8(out, e.code);
        i_ = static_cast<std::size_t>(e.next - begin);
        return true;
      case Fault::Truncated:
        i_ = static_cast<std::size_t>(e.fault_end - begin);
        return error("EOF while parsing a string");
      case Fault::NotHex:
        i_ = static_cast<std::size_t>(e.fault_end - begin);
        return error("invalid escape");
      case Fault::NoLowHalf:
        i_ = static_cast<std::size_t>(e.fault_end - begin);
        return error("unexpected end of hex escape");
      case Fault::LoneSurrogate:
        i_ = static_cast<std::size_t>(e.fault_end - begin);
        return error("lone leading surrogate in hex escape");
    }
    return error("invalid escape");
  }

  // One UTF-8 sequence starting at i_ (its first byte is >= 0x80), copied when well formed;
  // else its ill-formed part is blamed.
  bool utf8_sequence(std::string& out) {
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence_length(s_, i_, bad);
    if (len == 0) {
      i_ += bad;
      // The message depends on whether the ill-formed part runs into the end of the text.
      return error(at_end() ? "EOF while parsing a string" : "invalid unicode code point");
    }
    out.append(s_.substr(i_, len));
    i_ += len;
    return true;
  }

  bool string(std::string& out) {
    for (;;) {
      if (at_end()) return error("EOF while parsing a string");
      const unsigned char c = peek();
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        ++i_;
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        ++i_;
        // The control byte is consumed so the blame falls on it.
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      } else if (c >= 0x80) {
        if (!utf8_sequence(out)) return false;
      } else {
        out.push_back(static_cast<char>(c));
        ++i_;
      }
    }
  }

  bool array(Json& out, std::size_t depth) {
    out = Json::array();
    for (bool first = true;; first = false) {
      // After an item, a ',' must come before the next one, and "[1,]" fails with "trailing comma"
      // blamed on the ']'.
      if (!skip_space()) return peek_error("EOF while parsing a list");
      if (peek() == ']') {
        ++i_;
        return true;
      }
      if (!first) {
        if (peek() != ',') return peek_error("expected `,` or `]`");
        ++i_;
        if (!skip_space()) return peek_error("EOF while parsing a value");
        if (peek() == ']') return peek_error("trailing comma");
      }
      Json item;
      if (!value_at(item, depth)) return false;
      out.push_back(std::move(item));
    }
  }

  bool object(Json& out, std::size_t depth) {
    out = Json::object();
    for (bool first = true;; first = false) {
      if (!skip_space()) return peek_error("EOF while parsing an object");
      if (peek() == '}') {
        ++i_;
        return true;
      }
      if (!first) {
        if (peek() != ',') return peek_error("expected `,` or `}`");
        ++i_;
        if (!skip_space()) return peek_error("EOF while parsing a value");
        if (peek() == '}') return peek_error("trailing comma");
      }
      // Keys must be strings; "{1:2}" fails at the '1'.
      if (peek() != '"') return peek_error("key must be a string");
      ++i_;
      std::string key;
      if (!string(key)) return false;
      if (!skip_space()) return peek_error("EOF while parsing an object");
      if (peek() != ':') return peek_error("expected `:`");
      ++i_;
      Json item;
      if (!value_at(item, depth)) return false;
      out[key] = std::move(item);  // a repeated key keeps its last value
    }
  }

  std::string_view s_;
  std::size_t max_depth_;
  std::size_t i_ = 0;
  ParseError err_;
};

}  // namespace

// Each call builds a fresh Reader, so no state carries over between texts.
Result<Json, std::string> read_json_value(std::string_view text, std::size_t max_depth) {
  return Reader(text, max_depth).read();
}

}  // namespace quarlane
