// WebP through libwebp: the size check from the header, then the first image (the still
// image, or an animation's first frame) found by the demuxer in as much of the file as it
// needs, and decoded into our own buffer. libwebp reports errors by status.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "probe/image_decoder.h"

namespace quarlane::probe {
namespace {

std::string status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK:
      return "ok";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "suspended";
    case VP8_STATUS_USER_ABORT:
      return "user abort";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "not enough data";
  }
  return "unknown error";
}

struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

// The bytes of the file read so far, from its start.
class Prefix {
 public:
  explicit Prefix(const ByteSource& file) : file_(file) {}
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  // Extends the prefix to `size` bytes (at most the file); false on a read failure.
  bool grow_to(std::uint64_t size) {
    const std::size_t old = bytes_.size();
    const auto target = static_cast<std::size_t>(std::min(size, file_.length));
    if (target <= old) return true;
    bytes_.resize(target);
    return file_.read_at(old, std::span(bytes_).subspan(old));
  }

 private:
  const ByteSource& file_;
  std::vector<std::uint8_t> bytes_;
};

constexpr std::uint64_t kFirstRead = 64 * 1024;

// Decodes one frame's image data (an ALPH chunk and a VP8 or VP8L bitstream).
bool decode_fragment(const WebPIterator& frame, ImageLayout layout) {
  const auto width = static_cast<std::uint32_t>(frame.width);
  const auto height = static_cast<std::uint32_t>(frame.height);
  const std::size_t stride = static_cast<std::size_t>(width) * bytes_per_pixel(layout);
  std::vector<std::uint8_t> pixels(stride * height);
  const std::uint8_t* data = frame.fragment.bytes;
  const std::size_t size = frame.fragment.size;
  const std::uint8_t* done =
      layout == ImageLayout::Rgba8
          ? WebPDecodeRGBAInto(data, size, pixels.data(), pixels.size(), static_cast<int>(stride))
          : WebPDecodeRGBInto(data, size, pixels.data(), pixels.size(), static_cast<int>(stride));
  return done != nullptr;
}

}  // namespace

DecodeResult decode_webp(const ByteSource& file) {
  Prefix prefix(file);
  if (!prefix.grow_to(kFirstRead)) return fail(std::string("WebP: cannot read the file"));
  WebPBitstreamFeatures features;
  const VP8StatusCode status =
      WebPGetFeatures(prefix.bytes().data(), prefix.bytes().size(), &features);
  if (status != VP8_STATUS_OK) return fail("WebP: " + status_text(status));
  if (features.width <= 0 || features.height <= 0)
    return fail(std::string("WebP: image has no pixels"));
  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  const ImageLayout layout =
      features.has_alpha || features.has_animation ? ImageLayout::Rgba8 : ImageLayout::Rgb8;
  if (!fits_decode_limit(width, height, layout))
    return fail("WebP: " + too_large_text(width, height));

  // Read on, doubling, until the first image lies whole in the prefix or the file ends.
  for (;;) {
    const WebPData input{prefix.bytes().data(), prefix.bytes().size()};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemuxPartial(&input, &state));
    if (!demux || state == WEBP_DEMUX_PARSE_ERROR)
      return fail(std::string("WebP: invalid container"));
    WebPIterator frame;
    if (WebPDemuxGetFrame(demux.get(), 1, &frame)) {
      const bool complete = frame.complete != 0;
      const bool decoded = complete && decode_fragment(frame, layout);
      WebPDemuxReleaseIterator(&frame);
      if (decoded) return DecodedImage{width, height, layout};
      if (complete) return fail(std::string("WebP: the image data cannot be decoded"));
    }
    if (state == WEBP_DEMUX_DONE || prefix.bytes().size() >= file.length)
      return fail("WebP: " + status_text(VP8_STATUS_NOT_ENOUGH_DATA));
    if (!prefix.grow_to(2 * prefix.bytes().size()))
      return fail(std::string("WebP: cannot read the file"));
  }
}

}  // namespace quarlane::probe
