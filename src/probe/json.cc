// The JSON form of ProbeResult, written member by member into one buffer: fixed member
// order, compact, texts escaped as our JSON writer does, and floating values in their
// shortest round-trip form with ".0" kept on integral values (25.0).
#include <charconv>
#include <cmath>
#include <string>

#include "probe/probe.h"

namespace quarlane::probe {
namespace {

// The shortest digits that read back as the same double, laid out in plain decimal
// notation for ordinary magnitudes (integral values keep ".0") and with an exponent
// only from 1e16 up and below 1e-5, written without "+" or leading zeros (1e16, 1.5e-7).
void append_shortest_decimal(std::string& out, double value) {
  // Scientific to_chars gives the shortest round-trip digits, for example 25.0 as 2.5e+01, which
  // the steps below lay out again.
  char buffer[64];
  const auto done =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(done.ptr - buffer));
  // The sign is written at once, so the digits and exponent hold only the magnitude.
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const auto e_at = text.find('e');
  std::string digits(text.substr(0, e_at));
  // Dropping the point leaves just the significant digits: 2.5e+01 gives 25 with exponent 1.
  std::erase(digits, '.');
  int exponent = 0;
  std::string_view exponent_text = text.substr(e_at + 1);
  // to_chars writes a plus for positive exponents, which from_chars does not accept, so the plus
  // is stripped first.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  // Here all digits fall before the point: 25 with point 2 gives 25.0, and 1e+05 gives 100000.0.
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits.front());
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(exponent);
  }
}

}  // namespace

void ObjectWriter::key(std::string_view name) {
  // The first key opens the object and each later one adds a comma, so every key must be written
  // before close().
  out_.push_back(first_ ? '{' : ',');
  first_ = false;
  text_value(name);
  out_.push_back(':');
}

void ObjectWriter::text_value(std::string_view text) {
  // Names and texts go through the general JSON writer for their escaping.
  out_ += quarlane::to_json_text(OrderedJson(std::string(text)));
}

void ObjectWriter::close() {
  // With no keys written, close still gives {}.
  if (first_) out_.push_back('{');
  out_.push_back('}');
}

void ObjectWriter::text(std::string_view name, std::string_view value) {
  key(name);
  text_value(value);
}

void ObjectWriter::optional_text(std::string_view name, const std::optional<std::string>& value) {
  key(name);
  if (value) {
    text_value(*value);
  } else {
    out_ += "null";
  }
}

void ObjectWriter::boolean(std::string_view name, std::optional<bool> value) {
  key(name);
  out_ += !value ? "null" : *value ? "true" : "false";
}

void ObjectWriter::integer(std::string_view name, std::uint64_t value) {
  key(name);
  out_ += std::to_string(value);
}

void ObjectWriter::number(std::string_view name, std::optional<double> value) {
  key(name);
  // NaN and infinities have no JSON form, so they are written as null, like an absent value.
  if (!value || !std::isfinite(*value)) {
    out_ += "null";
    return;
  }
  append_shortest_decimal(out_, *value);
}

void ObjectWriter::raw(std::string_view name, std::string_view json) {
  key(name);
  out_ += json;
}

// integer takes no optional, so an absent depth is written as a raw null.
void write_bit_depth(ObjectWriter& object, std::optional<std::uint8_t> value) {
  if (value) {
    object.integer("bit_depth", *value);
  } else {
    object.raw("bit_depth", "null");
  }
}

namespace {

std::string video_json(const VideoInfo& v) {
  std::string out;
  ObjectWriter w(out);
  w.text("codec", v.codec);
  w.text("codec_tag", v.codec_tag);
  w.integer("width", v.width);
  w.integer("height", v.height);
  w.number("fps", v.fps);
  write_bit_depth(w, v.bit_depth);
  w.optional_text("chroma", v.chroma);
  w.boolean("alpha", v.alpha);
  w.optional_text("color_primaries", v.color_primaries);
  w.optional_text("transfer", v.transfer);
  w.optional_text("matrix", v.matrix);
  w.close();
  return out;
}

std::string image_json(const ImageInfo& i) {
  std::string out;
  ObjectWriter w(out);
  w.integer("width", i.width);
  w.integer("height", i.height);
  write_bit_depth(w, i.bit_depth);
  w.text("color", i.color);
  w.boolean("alpha", i.alpha);
  w.close();
  return out;
}

}  // namespace

std::string to_json_text(const ProbeResult& r) {
  std::string out;
  ObjectWriter w(out);
  w.text("kind", r.kind);
  w.text("container", r.container);
  w.boolean("checked", r.checked);
  w.boolean("ok", r.ok);
  // The issues list is serialised by the general writer and spliced in as it is.
  w.raw("issues", quarlane::to_json_text(OrderedJson(r.issues)));
  w.number("duration_secs", r.duration_secs);
  // Each nested object is built in its own buffer and then inserted whole through raw.
  w.raw("video", r.video ? video_json(*r.video) : "null");
  w.raw("image", r.image ? image_json(*r.image) : "null");
  w.close();
  return out;
}

}  // namespace quarlane::probe
