// TIFF through libtiff, read from the file where it asks, with per-handle error handlers
// (nothing printed, nothing ends the process) and a cap on single allocations. Plain 8/16-bit grey,
// RGB and CMYK (shown as RGB) and 32-bit float RGB are read strip by strip or tile by tile as
// stored; every other layout (palette, bilevel, YCbCr) through libtiff's RGBA reader. A layout
// that neither reads (a compression libtiff lacks, a layout its RGBA reader refuses) is told
// apart from damage. The strip or tile buffer is sized by the tags alone (a 1x1 image may claim
// 32768x32768 tiles), so it is granted by the budget before it is made.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probe/image_decoder.h"

namespace quarlane::probe {
namespace {

struct TiffInput {
  const ByteSource& file;
  std::uint64_t pos = 0;
  std::string error;
};

tmsize_t on_read(thandle_t h, void* out, tmsize_t size) {
  auto* in = static_cast<TiffInput*>(h);
  if (size <= 0 || in->pos >= in->file.length) return 0;
  const auto n = static_cast<std::size_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(size), in->file.length - in->pos));
  if (!in->file.read_at(in->pos, {static_cast<std::uint8_t*>(out), n})) return -1;
  in->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t on_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t on_seek(thandle_t h, toff_t offset, int whence) {
  auto* in = static_cast<TiffInput*>(h);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = in->pos;
  if (whence == SEEK_END) base = in->file.length;
  in->pos = base + offset;
  return in->pos;
}
int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t h) { return static_cast<TiffInput*>(h)->file.length; }
int on_map(thandle_t, void**, toff_t*) { return 0; }
void on_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list args) {
  auto* in = static_cast<TiffInput*>(user);
  if (in->error.empty()) {
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    in->error = (module != nullptr ? std::string(module) + ": " : std::string()) + buffer;
  }
  return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

std::string failure(const TiffInput& in, const char* fallback) {
  return "TIFF: " + (in.error.empty() ? std::string(fallback) : in.error);
}

// Whether the image has a sample beyond its colour ones.
bool has_extra_sample(TIFF* tif) {
  std::uint16_t count = 0;
  std::uint16_t* extra = nullptr;
  return TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &extra) && count > 0;
}

// The layout of data that is read as stored, or none for the RGBA reader.
std::optional<ImageLayout> stored_layout(TIFF* tif) {
  std::uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, photometric = 0, planar = 1;
  std::uint16_t inks = INKSET_CMYK;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return std::nullopt;
  if (format == SAMPLEFORMAT_IEEEFP && bits == 32) {
    if (samples == 4 || samples == 2) return ImageLayout::Rgba32F;
    return ImageLayout::Rgb32F;  // grey floats are shown as RGB
  }
  if (format != SAMPLEFORMAT_UINT || (bits != 8 && bits != 16)) return std::nullopt;
  const bool wide = bits == 16;
  if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) {
    if (samples == 1) return wide ? ImageLayout::Grey16 : ImageLayout::Grey8;
    if (samples == 2) return wide ? ImageLayout::GreyAlpha16 : ImageLayout::GreyAlpha8;
  }
  if (photometric == PHOTOMETRIC_RGB) {
    if (samples == 3) return wide ? ImageLayout::Rgb16 : ImageLayout::Rgb8;
    if (samples == 4) return wide ? ImageLayout::Rgba16 : ImageLayout::Rgba8;
  }
  // Four inks are shown as RGB; a fifth sample is their alpha.
  if (photometric == PHOTOMETRIC_SEPARATED && inks == INKSET_CMYK) {
    if (samples == 4) return wide ? ImageLayout::Rgb16 : ImageLayout::Rgb8;
    if (samples == 5 && has_extra_sample(tif)) {
      return wide ? ImageLayout::Rgba16 : ImageLayout::Rgba8;
    }
  }
  return std::nullopt;
}

// A refusal of libtiff's RGBA reader: of a layout it does not read ("Sorry, can not handle
// ...", from its tags alone, before any data is read), or of a file it finds malformed.
DecodeFailure reader_refusal(const char* message) {
  const std::string text = std::string("TIFF: ") + message;
  return std::string_view(message).starts_with("Sorry, can not handle")
             ? DecodeFailure(text, DecodeFailure::Kind::Unsupported)
             : DecodeFailure(text);
}

struct RgbaImageEnd {
  void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// The bytes of one strip or tile as its tags claim them (what the stored reader and libtiff's
// RGBA reader each hold while reading), or none when the tags give no size.
std::optional<std::uint64_t> unit_size(TIFF* tif) {
  const tmsize_t size = TIFFIsTiled(tif) ? TIFFTileSize(tif) : TIFFStripSize(tif);
  if (size <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

// Reads every strip or tile as stored into one buffer of `size` bytes.
bool read_stored(TIFF* tif, std::uint64_t size) {
  std::vector<std::uint8_t> unit(static_cast<std::size_t>(size));
  const auto count = static_cast<tmsize_t>(size);
  const bool tiled = TIFFIsTiled(tif);
  const std::uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (std::uint32_t i = 0; i < n; ++i) {
    const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, i, unit.data(), count)
                               : TIFFReadEncodedStrip(tif, i, unit.data(), count);
    if (got < 0) return false;
  }
  return true;
}

}  // namespace

DecodeResult decode_tiff(const ByteSource& file, MemoryBudget& budget) {
  TiffInput input{file};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return fail(std::string("TIFF: out of memory"));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &input);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &input);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxDecodedBytes));
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("image", "rm", &input, on_read, on_write,
                                                          on_seek, on_close, on_size, on_map,
                                                          on_unmap, options.get()));
  if (!tif) return fail(failure(input, "not a readable TIFF file"));
  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0) {
    return fail(failure(input, "image has no size"));
  }
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
  if (!TIFFIsCODECConfigured(compression)) {
    return fail(DecodeFailure(
        "TIFF: compression scheme " + std::to_string(compression) + " is not supported",
        DecodeFailure::Kind::Unsupported));
  }
  const std::string too_large = "TIFF: " + too_large_text(width, height);
  const auto unit = unit_size(tif.get());
  if (!unit) return fail(failure(input, "cannot read the image data"));
  if (const auto layout = stored_layout(tif.get())) {
    if (!fits_decode_limit(width, height, *layout)) return fail(too_large);
    const auto held = budget.take(*unit);
    if (!held) return fail(too_large);
    if (!read_stored(tif.get(), *unit)) return fail(failure(input, "cannot read the image data"));
    return DecodedImage{width, height, *layout};
  }
  const ImageLayout layout = has_extra_sample(tif.get()) ? ImageLayout::Rgba8 : ImageLayout::Rgb8;
  if (!fits_decode_limit(width, height, ImageLayout::Rgba8)) return fail(too_large);
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tif.get(), message)) return fail(reader_refusal(message));
  // The RGBA reader holds one strip or tile (one per plane when planes are stored apart, up
  // to four of them) beside the pixels.
  std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  const std::uint64_t planes =
      planar == PLANARCONFIG_SEPARATE ? std::clamp<std::uint16_t>(samples, 1, 4) : 1;
  const std::uint64_t pixel_bytes = std::uint64_t{width} * height * 4;
  const auto reader_held =
      *unit <= kMaxDecodedBytes / planes ? budget.take(*unit * planes) : std::nullopt;
  if (!reader_held) return fail(too_large);
  const auto pixels_held = budget.take(pixel_bytes);
  if (!pixels_held) return fail(too_large);
  TIFFRGBAImage reader{};
  if (!TIFFRGBAImageBegin(&reader, tif.get(), 1, message)) return fail(reader_refusal(message));
  const std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> reader_end(&reader);
  reader.req_orientation = ORIENTATION_TOPLEFT;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  if (!TIFFRGBAImageGet(&reader, pixels.data(), width, height)) {
    return fail(failure(input, "cannot read the image data"));
  }
  return DecodedImage{width, height, layout};
}

}  // namespace quarlane::probe
