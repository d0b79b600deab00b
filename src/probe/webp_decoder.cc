// WebP through libwebp: a still image is decoded into our own buffer after the size check;
// an animation through the demuxer, its first frame. libwebp reports errors by status.
#include <webp/decode.h>
#include <webp/demux.h>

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

struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

DecodeResult decode_animation(ImageBytes data, std::uint32_t width, std::uint32_t height) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return fail(std::string("WebP: library mismatch"));
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData input{data.data(), data.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(
      WebPAnimDecoderNew(&input, &options));
  if (!decoder) return fail(std::string("WebP: invalid animation"));
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderHasMoreFrames(decoder.get()) ||
      !WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp)) {
    return fail(std::string("WebP: cannot decode the first frame"));
  }
  return DecodedImage{width, height, ImageLayout::Rgba8};
}

}  // namespace

DecodeResult decode_webp(ImageBytes data) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status != VP8_STATUS_OK) return fail("WebP: " + status_text(status));
  if (features.width <= 0 || features.height <= 0)
    return fail(std::string("WebP: image has no pixels"));
  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  const ImageLayout layout =
      features.has_alpha || features.has_animation ? ImageLayout::Rgba8 : ImageLayout::Rgb8;
  if (!fits_decode_limit(width, height, layout))
    return fail("WebP: " + too_large_text(width, height));
  if (features.has_animation) return decode_animation(data, width, height);

  const std::size_t stride = static_cast<std::size_t>(width) * bytes_per_pixel(layout);
  std::vector<std::uint8_t> pixels(stride * height);
  const std::uint8_t* done = layout == ImageLayout::Rgba8
                                 ? WebPDecodeRGBAInto(data.data(), data.size(), pixels.data(),
                                                      pixels.size(), static_cast<int>(stride))
                                 : WebPDecodeRGBInto(data.data(), data.size(), pixels.data(),
                                                     pixels.size(), static_cast<int>(stride));
  if (done == nullptr) return fail(std::string("WebP: the image data cannot be decoded"));
  return DecodedImage{width, height, layout};
}

}  // namespace quarlane::probe
