// A strict BMP reader: the file and DIB headers are checked field by field, the palette
// and every pixel row must lie inside the file, and RLE data must stay inside the image
// and reach its end marker. Decoded pixels are RGB, or RGBA when an alpha mask is given.
#include <algorithm>
#include <array>
#include <memory>

#include "probe/image_decoder.h"

namespace quarlane::probe {
namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;

DecodeResult bad(const std::string& what) { return fail("BMP: " + what); }

// Walks RLE data from the reader; every run must stay inside the image and the data must
// end with the end-of-bitmap marker.
bool check_rle(SequentialReader& in, std::uint64_t width, std::uint64_t height, bool four_bit) {
  std::array<std::uint8_t, 256> run{};
  auto take = [&in, &run](std::size_t n) { return in.read(std::span(run).first(n)) == n; };
  std::uint64_t x = 0, y = 0;
  while (take(2)) {
    const std::uint8_t count = run[0], value = run[1];
    if (count > 0) {
      x += count;
      if (x > width) return false;
      continue;
    }
    switch (value) {
      case 0:
        x = 0;
        ++y;
        if (y > height) return false;
        break;  // end of line
      case 1:
        return true;  // end of bitmap
      case 2:         // delta
        if (!take(2)) return false;
        x += run[0];
        y += run[1];
        if (x > width || y > height) return false;
        break;
      default: {  // absolute run of `value` pixels, padded to 16 bits
        std::size_t bytes = four_bit ? (value + 1u) / 2u : value;
        bytes += bytes & 1u;
        if (!take(bytes)) return false;
        x += value;
        if (x > width) return false;
      }
    }
  }
  return false;
}

}  // namespace

DecodeResult decode_bmp(const ByteSource& file, MemoryBudget&) {
  // The headers, bit-field masks included, lie in the first 154 bytes.
  std::array<std::uint8_t, 14 + 124 + 16> head{};
  const ImageBytes d = std::span(head).first(
      static_cast<std::size_t>(std::min<std::uint64_t>(file.length, head.size())));
  if (!file.read_at(0, std::span(head).first(d.size()))) return bad("cannot read the headers");
  if (d.size() < 14 + 12 || d[0] != 'B' || d[1] != 'M')
    return bad("file too short for its headers");
  const std::uint32_t pixel_offset = le32(&d[10]);
  const std::uint32_t dib = le32(&d[14]);
  if (dib != 12 && dib != 40 && dib != 52 && dib != 56 && dib != 108 && dib != 124) {
    return bad("unknown header size " + std::to_string(dib));
  }
  if (d.size() < 14ull + dib) return bad("file too short for its headers");
  const std::uint8_t* h = &d[14];
  std::int64_t width = 0, height = 0;
  std::uint16_t planes = 0, bits = 0;
  std::uint32_t compression = kRgb, colors_used = 0;
  std::uint32_t alpha_mask = 0;
  if (dib == 12) {
    width = le16(h + 4);
    height = le16(h + 6);
    planes = le16(h + 8);
    bits = le16(h + 10);
  } else {
    width = static_cast<std::int32_t>(le32(h + 4));
    height = static_cast<std::int32_t>(le32(h + 8));
    planes = le16(h + 12);
    bits = le16(h + 14);
    compression = le32(h + 16);
    colors_used = le32(h + 32);
    if (dib >= 56) alpha_mask = le32(h + 52);
  }
  const bool top_down = height < 0;
  const std::uint64_t w = width > 0 ? static_cast<std::uint64_t>(width) : 0;
  const std::uint64_t rows = static_cast<std::uint64_t>(top_down ? -height : height);
  if (w == 0 || rows == 0 || height == INT32_MIN) return bad("invalid image size");
  if (planes != 1) return bad("invalid plane count");
  switch (bits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return bad("invalid bit count " + std::to_string(bits));
  }
  const bool rle = compression == kRle8 || compression == kRle4;
  if (compression == kRle8 && bits != 8) return bad("RLE8 needs 8 bits per pixel");
  if (compression == kRle4 && bits != 4) return bad("RLE4 needs 4 bits per pixel");
  if ((compression == kBitfields || compression == kAlphaBitfields) && bits != 16 && bits != 32) {
    return bad("bit fields need 16 or 32 bits per pixel");
  }
  if (compression != kRgb && !rle && compression != kBitfields && compression != kAlphaBitfields) {
    return bad("unsupported compression " + std::to_string(compression));
  }
  if (rle && top_down) return bad("RLE image cannot be top-down");
  // Bit-field masks follow a 40-byte header; an alpha mask makes the image RGBA.
  std::uint64_t after_header = 14ull + dib;
  if (dib == 40 && (compression == kBitfields || compression == kAlphaBitfields)) {
    const std::uint64_t masks = compression == kAlphaBitfields ? 16 : 12;
    if (d.size() < after_header + masks) return bad("file too short for its bit fields");
    if (masks == 16) alpha_mask = le32(&d[after_header + 12]);
    after_header += masks;
  }
  if (bits <= 8) {
    const std::uint64_t max_colors = 1ull << bits;
    if (colors_used > max_colors) return bad("palette larger than the bit depth allows");
    const std::uint64_t entries = colors_used == 0 ? max_colors : colors_used;
    const std::uint64_t entry_size = dib == 12 ? 3 : 4;
    if (after_header + entries * entry_size > pixel_offset) {
      // Some writers leave the palette short of the full table; it must still be there.
      if (colors_used != 0 || after_header + entry_size > pixel_offset) {
        return bad("palette runs into the pixel data");
      }
    }
  }
  const bool has_alpha = (bits == 32 || bits == 16) && alpha_mask != 0 && compression != kRgb;
  const ImageLayout layout = has_alpha ? ImageLayout::Rgba8 : ImageLayout::Rgb8;
  if (!fits_decode_limit(w, rows, layout)) return bad(too_large_text(w, rows));
  if (pixel_offset < after_header || pixel_offset > file.length)
    return bad("pixel data offset outside the file");
  if (rle) {
    auto pixels = std::make_unique<SequentialReader>(file, pixel_offset);
    if (!check_rle(*pixels, w, rows, compression == kRle4))
      return bad("RLE data is corrupt or truncated");
  } else {
    const std::uint64_t stride = ((w * bits + 31) / 32) * 4;
    if (stride != 0 && rows > (file.length - pixel_offset) / stride)
      return bad("pixel data is truncated");
  }
  return DecodedImage{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(rows), layout};
}

}  // namespace quarlane::probe
