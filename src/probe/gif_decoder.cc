// GIF through giflib: the first frame is decoded line by line (giflib reports errors by
// code and never ends the process); the result is RGBA, as a GIF frame is shown.
#include <gif_lib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "probe/image_decoder.h"

namespace quarlane::probe {
namespace {

// This is giflib's input callback, and UserData is the SequentialReader; a count below length is
// how a short file reaches giflib.
int on_read(GifFileType* gif, GifByteType* out, int length) {
  auto* in = static_cast<SequentialReader*>(gif->UserData);
  if (length <= 0) return 0;
  return static_cast<int>(in->read({out, static_cast<std::size_t>(length)}));
}

std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return std::string("GIF: ") + (text != nullptr ? text : "unknown error");
}

// Lets unique_ptr close the handle on every return; the close error is dropped.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

}  // namespace

DecodeResult decode_gif(const ByteSource& file, MemoryBudget& budget) {
  auto input = std::make_unique<SequentialReader>(file);
  int error = 0;
  // input is declared first, so it is destroyed after gif and the reader stays alive while
  // DGifCloseFile runs.
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(input.get(), on_read, &error));
  if (!gif) return fail(gif_error(error));
  const auto width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  const auto height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  // These are the logical screen's sizes; negative values were clamped to 0 and are refused here.
  if (width == 0 || height == 0) return fail(std::string("GIF: image has no pixels"));
  if (!fits_decode_limit(width, height, ImageLayout::Rgba8)) {
    return fail("GIF: " + too_large_text(width, height));
  }
  // Records are walked until the first image. Extensions are read through to their end and
  // skipped, while a terminator before any image or an unknown record fails.
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return fail(gif_error(gif->Error));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return fail(gif_error(gif->Error));
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return fail(gif_error(gif->Error));
      }
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return fail(gif_error(gif->Error));
      const GifImageDesc& desc = gif->Image;
      if (desc.Width <= 0 || desc.Height <= 0) return fail(std::string("GIF: frame has no pixels"));
      // A frame needs its own colour table or the global one.
      if (desc.ColorMap == nullptr && gif->SColorMap == nullptr) {
        return fail(std::string("GIF: no colour table"));
      }
      if (!fits_decode_limit(static_cast<std::uint64_t>(desc.Width),
                             static_cast<std::uint64_t>(desc.Height), ImageLayout::Grey8)) {
        return fail("GIF: " + too_large_text(static_cast<std::uint64_t>(desc.Width),
                                             static_cast<std::uint64_t>(desc.Height)));
      }
      // Only one row of indices is budgeted, and the grant is held until the function returns.
      const auto line_held = budget.take(static_cast<std::uint64_t>(desc.Width));
      if (!line_held) {
        return fail("GIF: " + too_large_text(static_cast<std::uint64_t>(desc.Width),
                                             static_cast<std::uint64_t>(desc.Height)));
      }
      std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
      // Every row is decoded into the same buffer, so damaged data in any row surfaces as an
      // error; the pixels themselves are not kept.
      for (int y = 0; y < desc.Height; ++y) {
        if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) {
          return fail(gif_error(gif->Error));
        }
      }
      // The result carries the screen size, not the frame's, in the RGBA layout.
      return DecodedImage{width, height, ImageLayout::Rgba8};
    } else if (type == TERMINATE_RECORD_TYPE) {
      return fail(std::string("GIF: no image in file"));
    } else {
      return fail(std::string("GIF: unknown record"));
    }
  }
}

}  // namespace quarlane::probe
