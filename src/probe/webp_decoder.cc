// WebP through libwebp: the size check from the header, then the first image (the still
// image, or an animation's first frame) located by its chunk headers, read alone and
// decoded into our own buffer; the rest of the file is not read. libwebp reports errors
// by status.
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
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

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// Where the first image's data lies: an optional ALPH chunk and a VP8 or VP8L chunk (the
// form libwebp decodes on its own), either at the top level or inside the first ANMF.
struct Span {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// RIFF header (12 bytes), then chunks of a four-byte tag, a 32-bit size and the payload
// padded to an even length. Sizes are compared with what remains before any sum is used.
Result<Span, std::string> find_first_image(const ByteSource& file) {
  std::array<std::uint8_t, 12> riff{};
  if (!file.read_at(0, riff)) return fail(std::string("not enough data"));
  // A file shorter than its RIFF header says was cut off, whichever frame the cut hit.
  const std::uint64_t end = 8ull + le32(&riff[4]);
  if (file.length < end) return fail(std::string("not enough data"));
  std::uint64_t pos = 12;
  std::optional<std::uint64_t> alpha_at;
  while (end >= pos + 8) {
    std::array<std::uint8_t, 8> header{};
    if (!file.read_at(pos, header)) return fail(std::string("cannot read the file"));
    const std::uint64_t size = le32(&header[4]);
    if (size > end - pos - 8) return fail(std::string("not enough data"));
    const char* tag = reinterpret_cast<const char*>(header.data());
    if (std::memcmp(tag, "VP8 ", 4) == 0 || std::memcmp(tag, "VP8L", 4) == 0) {
      const std::uint64_t start = alpha_at.value_or(pos);
      return Span{start, pos + 8 + size - start};
    }
    if (std::memcmp(tag, "ANMF", 4) == 0) {
      if (size < 16) return fail(std::string("invalid animation frame"));
      return Span{pos + 8 + 16, size - 16};  // after the frame's position and timing
    }
    alpha_at.reset();
    if (std::memcmp(tag, "ALPH", 4) == 0) alpha_at = pos;
    pos += 8 + size + (size & 1);
  }
  return fail(std::string("no image data"));
}

}  // namespace

DecodeResult decode_webp(const ByteSource& file, MemoryBudget& budget) {
  std::array<std::uint8_t, 4096> head{};
  const auto head_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(file.length, head.size()));
  if (!file.read_at(0, std::span(head).first(head_size)))
    return fail(std::string("WebP: cannot read the file"));
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(head.data(), head_size, &features);
  if (status != VP8_STATUS_OK) return fail("WebP: " + status_text(status));
  if (features.width <= 0 || features.height <= 0)
    return fail(std::string("WebP: image has no pixels"));
  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  const ImageLayout layout =
      features.has_alpha || features.has_animation ? ImageLayout::Rgba8 : ImageLayout::Rgb8;
  if (!fits_decode_limit(width, height, layout))
    return fail("WebP: " + too_large_text(width, height));

  const auto image = find_first_image(file);
  if (!image) return fail("WebP: " + image.error());
  // Compressed data never needs more room than the pixels it decodes to.
  if (image->size > kMaxDecodedBytes) {
    return fail("WebP: image data of " + std::to_string(image->size) +
                " bytes is larger than the memory limit of " + std::to_string(kMaxDecodedBytes) +
                " bytes");
  }
  const auto data_held = budget.take(image->size);
  if (!data_held) return fail("WebP: " + too_large_text(width, height));
  std::vector<std::uint8_t> data(static_cast<std::size_t>(image->size));
  if (!file.read_at(image->offset, data)) return fail(std::string("WebP: cannot read the file"));

  // The frame's own size (an animation frame may be smaller than the canvas).
  WebPBitstreamFeatures frame;
  const VP8StatusCode frame_status = WebPGetFeatures(data.data(), data.size(), &frame);
  if (frame_status != VP8_STATUS_OK) return fail("WebP: " + status_text(frame_status));
  if (frame.width <= 0 || frame.height <= 0) return fail(std::string("WebP: image has no pixels"));
  const auto frame_width = static_cast<std::uint32_t>(frame.width);
  const auto frame_height = static_cast<std::uint32_t>(frame.height);
  if (!fits_decode_limit(frame_width, frame_height, layout))
    return fail("WebP: " + too_large_text(frame_width, frame_height));
  const std::size_t stride = static_cast<std::size_t>(frame_width) * bytes_per_pixel(layout);
  const auto pixels_held = budget.take(std::uint64_t{stride} * frame_height);
  if (!pixels_held) return fail("WebP: " + too_large_text(frame_width, frame_height));
  // A lossless frame is decoded through the library's own plane of 32-bit pixels.
  const auto library_held =
      budget.take(frame.format == 1 ? 0 : std::uint64_t{frame_width} * frame_height * 4);
  if (!library_held) return fail("WebP: " + too_large_text(frame_width, frame_height));
  std::vector<std::uint8_t> pixels(stride * frame_height);
  const int stride_int = static_cast<int>(stride);
  const std::uint8_t* done =
      layout == ImageLayout::Rgba8
          ? WebPDecodeRGBAInto(data.data(), data.size(), pixels.data(), pixels.size(), stride_int)
          : WebPDecodeRGBInto(data.data(), data.size(), pixels.data(), pixels.size(), stride_int);
  if (done == nullptr) return fail(std::string("WebP: the image data cannot be decoded"));
  return DecodedImage{width, height, layout};
}

}  // namespace quarlane::probe
