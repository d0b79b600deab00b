/*
 * Drives the image decoders directly and through probe_file. Minimal PNG, BMP and GIF files built
 * in memory with the box_builder helpers show that oversized images are refused from their
 * headers. Hostile TIFFs read from QUARLANE_PROBE_HOSTILE_DIR show that oversized strip and tile
 * buffers are refused before any budget grant. A table of file heads checks format sniffing,
 * display names and extension lookup. Each decode reads through memory_source over a view of a
 * Blob and draws on a MemoryBudget of kMaxDecodedBytes, whose peak shows what was granted.
 */
#include "probe/image_decoder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "box_builder.h"
#include "probe/probe.h"

namespace quarlane::probe {
namespace {

using namespace quarlane::probe::testing;

// Little-endian encoding, low byte first, as the BMP and GIF fields need: le(54, 4) gives the hex
// bytes 36 00 00 00.
Blob le(std::uint64_t value, int bytes) {
  Blob out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// Bitwise CRC-32, as PNG chunks carry it. The mask 0u - (crc & 1u) is all ones when the low bit is
// set and zero otherwise, so the polynomial is XORed in without a branch.
std::uint32_t crc32(const Blob& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG chunk is its data length, type and data, then the CRC over type and data only, never over
// the length.
Blob png_chunk(const std::string& type, const Blob& data) {
  return u32(data.size()) + type + data + u32(crc32(type + data));
}

// Views the Blob's bytes without copying, so the Blob must outlive the view.
ImageBytes bytes_of(const Blob& b) {
  return {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()};
}

TEST(ImageDecoders, RefuseImagesAboveTheMemoryLimitFromTheirHeaders) {
  // The header declares 30000x30000 pixels at 16 bits with colour type 6, which is RGBA in PNG.
  // That is 900 million pixels at 8 bytes each, or 7.2e9 bytes, far past the limit, while the file
  // itself is tiny.
  const Blob png =
      Blob("\x89PNG\r\n\x1A\n", 8) +
      png_chunk("IHDR", u32(30000) + u32(30000) + u8(16) + u8(6) + u8(0) + u8(0) + u8(0)) +
      png_chunk("IDAT", Blob("\x78\x9C\x03\x00\x00\x00\x00\x01", 8)) + png_chunk("IEND", {});
  // A 54-byte BMP header with a 40-byte info header declares 100000x100000 pixels at 24 bits,
  // which is 3e10 bytes of pixels.
  const Blob bmp = Blob("BM") + le(54, 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(100000, 4) +
                   le(100000, 4) + le(1, 2) + le(24, 2) + le(0, 4) + le(0, 4) + le(0, 4) +
                   le(0, 4) + le(0, 4) + le(0, 4);
  // The GIF logical screen is 65535x65535. The 0x80 flag adds a global colour table of two
  // entries, whose six bytes are the zeros, and ';' ends the file.
  const Blob gif =
      Blob("GIF89a") + le(65535, 2) + le(65535, 2) + u8(0x80) + u8(0) + u8(0) + zeros(6) + ";";
  const struct {
    std::string name;
    ImageFormat format;
    Blob data;
  } cases[] = {{"png", ImageFormat::Png, png},
               {"bmp", ImageFormat::Bmp, bmp},
               {"gif", ImageFormat::Gif, gif}};
  for (const auto& c : cases) {
    MemoryBudget budget(kMaxDecodedBytes);
    const auto decoded = decode_image(c.format, memory_source(bytes_of(c.data)), budget);
    ASSERT_FALSE(decoded.has_value()) << c.name;
    // The expected text carries the limit in bytes.
    EXPECT_NE(decoded.error().text.find("needs more than the memory limit of 536870912 bytes"),
              std::string::npos)
        << c.name << ": " << decoded.error().text;
  }
}

// An unreadable or missing file yields an empty Blob, which the caller asserts against.
Blob read_hostile(const std::string& name) {
  std::ifstream in(std::string(QUARLANE_PROBE_HOSTILE_DIR) + "/" + name, std::ios::binary);
  return Blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Small TIFFs whose tags claim a strip or tile buffer far beyond their pixels: refused with
// the limit's text before the buffer is made, by the probe and by the decoder alone.
TEST(ImageDecoders, RefuseStripAndTileBuffersBeyondTheLimitBeforeMakingThem) {
  const struct {
    std::string file;
    std::string text;
  } cases[] = {
      // 1x1 grey, tiles of 32768x32768: 1 GiB.
      {"grey_1x1_huge_tiles.tif",
       "TIFF: image of 1x1 pixels needs more than the memory limit of 536870912 bytes"},
      // 4096x4096 floats with 16 samples in one PackBits strip: 1 GiB.
      {"float_16_samples_one_strip.tif",
       "TIFF: image of 4096x4096 pixels needs more than the memory limit of 536870912 bytes"},
      // 1x1 RGB, a tile of 65536x32768: 6 GiB.
      {"rgb_1x1_huge_tile.tif",
       "TIFF: image of 1x1 pixels needs more than the memory limit of 536870912 bytes"},
  };
  for (const auto& c : cases) {
    // The probe reports the decoder's text behind its corrupt / truncated prefix, as its only
    // issue.
    const ProbeResult r = probe_file(std::string(QUARLANE_PROBE_HOSTILE_DIR) + "/" + c.file);
    EXPECT_EQ(r.container, "TIFF") << c.file;
    EXPECT_FALSE(r.ok) << c.file;
    EXPECT_EQ(r.issues, std::vector<std::string>{"image is corrupt / truncated: " + c.text})
        << c.file;

    const Blob data = read_hostile(c.file);
    ASSERT_FALSE(data.empty()) << c.file;
    MemoryBudget budget(kMaxDecodedBytes);
    const auto decoded = decode_image(ImageFormat::Tiff, memory_source(bytes_of(data)), budget);
    ASSERT_FALSE(decoded.has_value()) << c.file;
    EXPECT_EQ(decoded.error().text, c.text) << c.file;
    // A peak of 0 shows that the refusal came from the tags before any buffer was granted.
    EXPECT_EQ(budget.peak(), 0u) << c.file << ": nothing may be granted";
  }
}

TEST(ImageDecoders, RecogniseFormatsBySignatureAndNameThemForDisplay) {
  const struct {
    Blob head;
    std::optional<ImageFormat> format;
    std::string name;
  } cases[] = {
      {Blob("\x89PNG\r\n\x1A\n", 8), ImageFormat::Png, "PNG"},
      {Blob("\xFF\xD8\xFF\xE0", 4), ImageFormat::Jpeg, "JPEG"},
      {Blob("GIF87a"), ImageFormat::Gif, "GIF"},
      {Blob("RIFF\0\0\0\0WEBP", 12), ImageFormat::WebP, "WebP"},
      {Blob("II*\0", 4), ImageFormat::Tiff, "TIFF"},
      {Blob("MM\0*", 4), ImageFormat::Tiff, "TIFF"},
      {Blob("BM"), ImageFormat::Bmp, "BMP"},
      {Blob("\0\0\1\0", 4), ImageFormat::Other, "image"},
      {Blob("P6\n"), ImageFormat::Other, "image"},
      {Blob("hello"), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Only the head bytes are sniffed. A head matching no signature yields nullopt, and some
    // recognised heads map to Other, named "image".
    EXPECT_EQ(sniff_image_format(bytes_of(c.head)), c.format) << c.name;
    if (c.format) {
      EXPECT_EQ(image_format_name(*c.format), c.name);
    }
  }
  // Extension lookup matches uppercase JPEG and the short tif, while heic gives nullopt.
  EXPECT_EQ(format_from_extension("JPEG"), ImageFormat::Jpeg);
  EXPECT_EQ(format_from_extension("tif"), ImageFormat::Tiff);
  EXPECT_EQ(format_from_extension("heic"), std::nullopt);
}

}  // namespace
}  // namespace quarlane::probe
