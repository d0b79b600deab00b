/*
 * Maps extensions and leading bytes to an ImageFormat, names formats, does the pixel-size
 * arithmetic behind the decode limit, and dispatches to the per-format decoder. Sniffing and
 * dispatch are separate, so a caller picks the format before decode_image runs.
 */
#include "probe/image_decoder.h"

#include <cstring>

namespace quarlane::probe {
namespace {

// The length check comes first, so a head shorter than at plus the magic is a mismatch, never a
// read past its end.
bool starts_with(ImageBytes head, std::string_view magic, std::size_t at = 0) {
  return head.size() >= at + magic.size() &&
         std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
}

}  // namespace

std::optional<ImageFormat> format_from_extension(std::string_view extension) {
  // Only ASCII letters are lowered; anything else must match exactly.
  std::string lower(extension);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "png") return ImageFormat::Png;
  if (lower == "jpg" || lower == "jpeg") return ImageFormat::Jpeg;
  if (lower == "gif") return ImageFormat::Gif;
  if (lower == "webp") return ImageFormat::WebP;
  if (lower == "tif" || lower == "tiff") return ImageFormat::Tiff;
  if (lower == "bmp") return ImageFormat::Bmp;
  return std::nullopt;
}

// Signatures are tried in order, decodable formats first; a head too short for one simply fails
// that test.
std::optional<ImageFormat> sniff_image_format(ImageBytes h) {
  using namespace std::string_view_literals;
  if (starts_with(h, "\x89PNG\r\n\x1A\n"sv)) return ImageFormat::Png;
  if (starts_with(h, "\xFF\xD8\xFF"sv)) return ImageFormat::Jpeg;
  if (starts_with(h, "GIF87a"sv) || starts_with(h, "GIF89a"sv)) return ImageFormat::Gif;
  if (starts_with(h, "RIFF"sv) && starts_with(h, "WEBP"sv, 8)) return ImageFormat::WebP;
  if (starts_with(h, "II*\0"sv) || starts_with(h, "MM\0*"sv) || starts_with(h, "II+\0"sv) ||
      starts_with(h, "MM\0+"sv)) {
    return ImageFormat::Tiff;
  }
  if (starts_with(h, "BM"sv)) return ImageFormat::Bmp;
  // Formats recognised by signature that this layer does not decode.
  static constexpr std::string_view kOthers[] = {
      "\0\0\1\0"sv,    // Windows icon
      "\0\0\2\0"sv,    // Windows cursor
      "#?RADIANCE"sv,  // Radiance HDR
      "#?RGBE"sv,      // Radiance HDR
      "v/1\x01"sv,     // OpenEXR
      "qoif"sv,        // QOI
      "farbfeld"sv,    // farbfeld
      "DDS "sv,        // DirectDraw surface
  };
  for (auto magic : kOthers) {
    if (starts_with(h, magic)) return ImageFormat::Other;
  }
  // A 'P' followed by a digit from 1 to 7 is enough to count as Other.
  if (h.size() >= 2 && h[0] == 'P' && h[1] >= '1' && h[1] <= '7') return ImageFormat::Other;
  // The type is matched at offset 4 and the brand at offset 8 of the head.
  if (starts_with(h, "ftyp"sv, 4) && (starts_with(h, "avif"sv, 8) || starts_with(h, "avis"sv, 8))) {
    return ImageFormat::Other;
  }
  // Unrecognised heads give no format rather than Other.
  return std::nullopt;
}

std::string_view image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "PNG";
    case ImageFormat::Jpeg:
      return "JPEG";
    case ImageFormat::Gif:
      return "GIF";
    case ImageFormat::WebP:
      return "WebP";
    case ImageFormat::Tiff:
      return "TIFF";
    case ImageFormat::Bmp:
      return "BMP";
    case ImageFormat::Other:
      return "image";
  }
  // Reached only for a value outside the enumerators.
  return "image";
}

std::uint64_t bytes_per_pixel(ImageLayout layout) {
  switch (layout) {
    case ImageLayout::Grey8:
      return 1;
    case ImageLayout::GreyAlpha8:
      return 2;
    case ImageLayout::Rgb8:
      return 3;
    case ImageLayout::Rgba8:
      return 4;
    case ImageLayout::Grey16:
      return 2;
    case ImageLayout::GreyAlpha16:
      return 4;
    case ImageLayout::Rgb16:
      return 6;
    case ImageLayout::Rgba16:
      return 8;
    case ImageLayout::Rgb32F:
      return 12;
    case ImageLayout::Rgba32F:
      return 16;
  }
  // An out-of-range layout counts as the widest, so the limit check errs toward refusing.
  return 16;
}

bool fits_decode_limit(std::uint64_t width, std::uint64_t height, ImageLayout layout) {
  // An empty image needs no bytes and always fits.
  if (width == 0 || height == 0) return true;
  const std::uint64_t bpp = bytes_per_pixel(layout);
  // Dividing instead of multiplying keeps width x height x bpp from overflowing. For Rgba8 at
  // width 20000, 536870912 / 80000 allows heights up to 6710.
  if (width > kMaxDecodedBytes / bpp) return false;
  return height <= kMaxDecodedBytes / (width * bpp);
}

std::string too_large_text(std::uint64_t width, std::uint64_t height) {
  return "image of " + std::to_string(width) + "x" + std::to_string(height) +
         " pixels needs more than the memory limit of " + std::to_string(kMaxDecodedBytes) +
         " bytes";
}

DecodeResult decode_image(ImageFormat format, const ByteSource& file, MemoryBudget& budget) {
  switch (format) {
    case ImageFormat::Png:
      return decode_png(file, budget);
    case ImageFormat::Jpeg:
      return decode_jpeg(file, budget);
    case ImageFormat::Gif:
      return decode_gif(file, budget);
    case ImageFormat::WebP:
      return decode_webp(file, budget);
    case ImageFormat::Tiff:
      return decode_tiff(file, budget);
    case ImageFormat::Bmp:
      return decode_bmp(file, budget);
    case ImageFormat::Other:
      // Other is recognised but has no decoder, so it always ends in a failure text.
      return fail(std::string("the image format is not supported"));
  }
  return fail(std::string("the image format is not supported"));
}

}  // namespace quarlane::probe
