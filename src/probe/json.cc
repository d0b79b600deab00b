#include <cmath>

#include "probe/probe.h"

namespace quarlane::probe {
namespace {

OrderedJson number_or_null(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

template <class T>
OrderedJson value_or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

void write_bit_depth(OrderedJson& object, std::optional<std::uint8_t> value) {
  object["bit_depth"] = value ? OrderedJson(static_cast<unsigned>(*value)) : OrderedJson(nullptr);
}

OrderedJson to_json(const ProbeResult& r) {
  OrderedJson out = OrderedJson::object();
  out["kind"] = r.kind;
  out["container"] = r.container;
  out["checked"] = r.checked;
  out["ok"] = r.ok;
  out["issues"] = r.issues;
  out["duration_secs"] = number_or_null(r.duration_secs);
  if (r.video) {
    const VideoInfo& v = *r.video;
    OrderedJson video = OrderedJson::object();
    video["codec"] = v.codec;
    video["codec_tag"] = v.codec_tag;
    video["width"] = v.width;
    video["height"] = v.height;
    video["fps"] = number_or_null(v.fps);
    write_bit_depth(video, v.bit_depth);
    video["chroma"] = value_or_null(v.chroma);
    video["alpha"] = value_or_null(v.alpha);
    video["color_primaries"] = value_or_null(v.color_primaries);
    video["transfer"] = value_or_null(v.transfer);
    video["matrix"] = value_or_null(v.matrix);
    out["video"] = std::move(video);
  } else {
    out["video"] = nullptr;
  }
  if (r.image) {
    const ImageInfo& i = *r.image;
    OrderedJson image = OrderedJson::object();
    image["width"] = i.width;
    image["height"] = i.height;
    write_bit_depth(image, i.bit_depth);
    image["color"] = i.color;
    image["alpha"] = i.alpha;
    out["image"] = std::move(image);
  } else {
    out["image"] = nullptr;
  }
  return out;
}

std::string to_json_text(const ProbeResult& result) {
  return quarlane::to_json_text(to_json(result));
}

}  // namespace quarlane::probe
