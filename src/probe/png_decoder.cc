// PNG through libpng: errors longjmp back here instead of ending the process; palette,
// low bit depths and tRNS are expanded, 16-bit samples are kept.
#include <png.h>

#include <csetjmp>
#include <memory>
#include <optional>
#include <vector>

#include "probe/image_decoder.h"

namespace quarlane::probe {
namespace {

// State shared with the libpng callbacks through its error and io pointers. decode_png owns it on
// the heap, and run_png's setjmp frame holds only a pointer to it.
struct PngContext {
  PngContext(const ByteSource& file, MemoryBudget& budget) : input(file), budget(budget) {}
  SequentialReader input;
  MemoryBudget& budget;
  std::string error;
  // Keeps the budget grant for the row buffers until the context is destroyed, which happens after
  // libpng's structs are freed.
  std::optional<MemoryBudget::Grant> row_held;
  std::vector<png_byte> row;
};

void on_error(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
  // A later error does not overwrite the first message.
  if (ctx->error.empty()) ctx->error = message != nullptr ? message : "unknown error";
  // Jumps back to run_png's setjmp, which then returns false; a libpng error callback must not
  // return.
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  // A short read cannot be reported as a partial count, so it ends decoding through the same
  // longjmp as an error.
  if (ctx->input.read({out, length}) != length) {
    ctx->error = "unexpected end of file";
    png_longjmp(png, 1);
  }
}

// Runs libpng between setjmp and the clean-up; only plain values live in this frame.
bool run_png(png_structp png, png_infop info, PngContext* ctx, DecodedImage* out) {
  // Non-zero when on_error or on_read jumped back; ctx->error then holds the reason.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, ctx, on_read);
  // libpng's own width and height limits are lifted so that size is judged by fits_decode_limit
  // below; single chunk allocations are capped at 64 MiB.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_chunk_malloc_max(png, 64u << 20);
  png_read_info(png, info);
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  // Each row is read once per pass: 1 pass for a plain image, 7 for an Adam7-interlaced one.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info);
  const int channels = png_get_channels(png, info);
  static constexpr ImageLayout k8[] = {ImageLayout::Grey8, ImageLayout::GreyAlpha8,
                                       ImageLayout::Rgb8, ImageLayout::Rgba8};
  static constexpr ImageLayout k16[] = {ImageLayout::Grey16, ImageLayout::GreyAlpha16,
                                        ImageLayout::Rgb16, ImageLayout::Rgba16};
  if (channels < 1 || channels > 4 || (depth != 8 && depth != 16)) {
    ctx->error = "unsupported PNG layout";
    return false;
  }
  // The tables are indexed from channel count 1; for example 2 channels at 16 bits gives
  // GreyAlpha16.
  const ImageLayout layout = depth == 16 ? k16[channels - 1] : k8[channels - 1];
  if (!fits_decode_limit(width, height, layout)) {
    ctx->error = too_large_text(width, height);
    return false;
  }
  // Our row, and libpng's current and previous rows of the same width.
  const std::uint64_t row_bytes = png_get_rowbytes(png, info);
  // For example, a 1000-pixel RGBA8 row is 4000 bytes, so 12000 bytes are taken from the budget.
  ctx->row_held = ctx->budget.take(3 * row_bytes);
  if (!ctx->row_held) {
    ctx->error = too_large_text(width, height);
    return false;
  }
  ctx->row.resize(static_cast<std::size_t>(row_bytes));
  for (int pass = 0; pass < passes; ++pass) {
    // Every row is decoded into the same buffer and discarded; only decoding without an error
    // matters.
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, ctx->row.data(), nullptr);
  }
  png_read_end(png, nullptr);
  *out = DecodedImage{width, height, layout};
  return true;
}

}  // namespace

DecodeResult decode_png(const ByteSource& file, MemoryBudget& budget) {
  auto ctx_owner = std::make_unique<PngContext>(file, budget);
  PngContext& ctx = *ctx_owner;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
  if (png == nullptr) return fail(std::string("PNG: out of memory"));
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return fail(std::string("PNG: out of memory"));
  }
  DecodedImage image;
  const bool ok = run_png(png, info, &ctx, &image);
  // Freed on both paths before ctx_owner releases the context the callbacks point at.
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return fail("PNG: " + ctx.error);
  return image;
}

}  // namespace quarlane::probe
