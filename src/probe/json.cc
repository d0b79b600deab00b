// The JSON form of ProbeResult, written member by member into one buffer: fixed member
// order, compact, texts escaped as our JSON writer does, and floating values in their
// shortest round-trip form with ".0" kept on integral values (25.0).
#include <charconv>
#include <cmath>

#include "probe/probe.h"

namespace quarlane::probe {

void ObjectWriter::key(std::string_view name) {
  out_.push_back(first_ ? '{' : ',');
  first_ = false;
  text_value(name);
  out_.push_back(':');
}

void ObjectWriter::text_value(std::string_view text) {
  out_ += quarlane::to_json_text(OrderedJson(std::string(text)));
}

void ObjectWriter::close() {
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
  if (!value || !std::isfinite(*value)) {
    out_ += "null";
    return;
  }
  char buffer[64];
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, *value);
  const std::string_view digits(buffer, static_cast<std::size_t>(done.ptr - buffer));
  out_ += digits;
  if (digits.find_first_of(".e") == std::string_view::npos) out_ += ".0";
}

void ObjectWriter::raw(std::string_view name, std::string_view json) {
  key(name);
  out_ += json;
}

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
  w.raw("issues", quarlane::to_json_text(OrderedJson(r.issues)));
  w.number("duration_secs", r.duration_secs);
  w.raw("video", r.video ? video_json(*r.video) : "null");
  w.raw("image", r.image ? image_json(*r.image) : "null");
  w.close();
  return out;
}

}  // namespace quarlane::probe
