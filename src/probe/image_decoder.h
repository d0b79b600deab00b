// Our image decoder layer over libjpeg-turbo, libpng, giflib, libtiff, libwebp and a strict
// BMP reader. Every decoder reads the file through a ByteSource as it goes (never a whole
// copy of it), checks the decoded size against kMaxDecodedBytes from the header, asks the
// decode's MemoryBudget for every buffer whose size the file decides before allocating it
// (a refusal gives the limit's text), and reports failures as texts, told apart from a layout
// it does not read: no decoder may end the process (the libraries' error exits are
// redirected).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "probe/byte_source.h"
#include "probe/memory_budget.h"

namespace quarlane::probe {

enum class ImageFormat { Png, Jpeg, Gif, WebP, Tiff, Bmp, Other };

// The decoded pixel layouts: channels and sample type.
enum class ImageLayout {
  Grey8,
  GreyAlpha8,
  Rgb8,
  Rgba8,
  Grey16,
  GreyAlpha16,
  Rgb16,
  Rgba16,
  Rgb32F,
  Rgba32F
};

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ImageLayout layout = ImageLayout::Rgb8;
};

// Decoded pixels may take at most this many bytes, and so may all the buffers of one decode
// together (the limit of the MemoryBudget a decode is given).
inline constexpr std::uint64_t kMaxDecodedBytes = 512ull << 20;

// Why a decode gave no image: the file is damaged (or needs more than the limit), or it is
// stored in a layout that no decoder here reads, which says nothing of its health. A text
// alone tells damage.
struct DecodeFailure {
  enum class Kind { Damaged, Unsupported };
  DecodeFailure(std::string text, Kind kind = Kind::Damaged)  // NOLINT: a text is damage
      : text(std::move(text)), kind(kind) {}
  std::string text;
  Kind kind;
};

using ImageBytes = std::span<const std::uint8_t>;
using DecodeResult = Result<DecodedImage, DecodeFailure>;

// The format an extension names ("jpg" and "jpeg", "tif" and "tiff"; any letter case).
std::optional<ImageFormat> format_from_extension(std::string_view extension);
// The format whose signature the first bytes carry; Other for image formats that are
// recognised but cannot be decoded here.
std::optional<ImageFormat> sniff_image_format(ImageBytes head);
// The container text of a format ("PNG", "JPEG", "GIF", "WebP", "TIFF", "BMP", "image").
std::string_view image_format_name(ImageFormat format);

// Bytes per pixel of a layout, and the check that width x height of it fits the limit.
std::uint64_t bytes_per_pixel(ImageLayout layout);
bool fits_decode_limit(std::uint64_t width, std::uint64_t height, ImageLayout layout);
std::string too_large_text(std::uint64_t width, std::uint64_t height);

// Decodes the whole image (for animations, the first frame), holding at most what the budget
// grants.
DecodeResult decode_image(ImageFormat format, const ByteSource& file, MemoryBudget& budget);

DecodeResult decode_png(const ByteSource& file, MemoryBudget& budget);
DecodeResult decode_jpeg(const ByteSource& file, MemoryBudget& budget);
DecodeResult decode_gif(const ByteSource& file, MemoryBudget& budget);
DecodeResult decode_webp(const ByteSource& file, MemoryBudget& budget);
DecodeResult decode_tiff(const ByteSource& file, MemoryBudget& budget);
DecodeResult decode_bmp(const ByteSource& file, MemoryBudget& budget);

}  // namespace quarlane::probe
