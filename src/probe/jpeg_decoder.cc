// JPEG through libjpeg-turbo: error_exit longjmps back here instead of ending the process,
// and the warnings that mean lost data (a premature end of the file among them) count as
// errors, so a truncated JPEG is reported rather than padded silently. Warnings about
// oddities that still decode completely (stray bytes before a marker, an unusual scan
// order) are not damage.
#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <memory>
#include <optional>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "probe/image_decoder.h"

namespace quarlane::probe {
namespace {

struct JpegContext {
  JpegContext(const ByteSource& file, MemoryBudget& budget) : input(file), budget(budget) {}
  jpeg_error_mgr mgr{};
  jpeg_progress_mgr progress{};
  jpeg_source_mgr source{};
  SequentialReader input;
  std::array<JOCTET, 16384> chunk{};
  std::jmp_buf jump{};
  MemoryBudget& budget;
  std::string error;
  std::optional<MemoryBudget::Grant> library_held;
  std::optional<MemoryBudget::Grant> row_held;
  std::vector<JSAMPLE> row;
};

JpegContext* context_of(j_common_ptr cinfo) {
  return static_cast<JpegContext*>(cinfo->client_data);
}

[[noreturn]] void on_error_exit(j_common_ptr cinfo) {
  auto* ctx = context_of(cinfo);
  if (ctx->error.empty() && cinfo->err->msg_code == JERR_NO_BACKING_STORE &&
      cinfo->is_decompressor) {
    // The library's working memory would pass what was granted for it.
    const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    ctx->error = too_large_text(d->image_width, d->image_height);
  }
  if (ctx->error.empty()) {
    char buffer[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, buffer);
    ctx->error = buffer;
  }
  std::longjmp(ctx->jump, 1);
}

void on_emit_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
      on_error_exit(cinfo);
    default:
      cinfo->err->num_warnings++;
  }
}

// A progressive JPEG may hold thousands of tiny scans; more than this is refused.
constexpr int kMaxScans = 1000;

void on_progress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
      auto* ctx = context_of(cinfo);
      ctx->error = "too many scans";
      std::longjmp(ctx->jump, 1);
    }
  }
}

// The file is fed to libjpeg a chunk at a time. At its end a fake EOI marker is given
// with the premature-end warning, as libjpeg's own sources do; that warning is damage.
void on_init_source(j_decompress_ptr) {}

boolean on_fill_input_buffer(j_decompress_ptr cinfo) {
  auto* ctx = context_of(reinterpret_cast<j_common_ptr>(cinfo));
  std::size_t n = ctx->input.read(ctx->chunk);
  if (n == 0) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    ctx->chunk[0] = 0xFF;
    ctx->chunk[1] = JPEG_EOI;
    n = 2;
  }
  ctx->source.next_input_byte = ctx->chunk.data();
  ctx->source.bytes_in_buffer = n;
  return TRUE;
}

void on_skip_input_data(j_decompress_ptr cinfo, long count) {
  auto& source = context_of(reinterpret_cast<j_common_ptr>(cinfo))->source;
  if (count <= 0) return;
  auto left = static_cast<std::size_t>(count);
  while (left > source.bytes_in_buffer) {
    left -= source.bytes_in_buffer;
    (void)on_fill_input_buffer(cinfo);
  }
  source.next_input_byte += left;
  source.bytes_in_buffer -= left;
}

void on_term_source(j_decompress_ptr) {}

// What the library holds beyond a few rows: an image read in several scans keeps all its
// coefficients (two bytes a sample, in whole blocks of 8x8, rounded up to the sampling
// factors), and its tables and row buffers are given a fixed allowance.
constexpr std::uint64_t kLibraryAllowance = 1u << 20;

std::uint64_t coefficient_bytes(jpeg_decompress_struct& cinfo) {
  if (!jpeg_has_multiple_scans(&cinfo)) return 0;
  std::uint64_t bytes = kLibraryAllowance;
  for (int i = 0; i < cinfo.num_components; ++i) {
    const jpeg_component_info& c = cinfo.comp_info[i];
    const auto up = [](std::uint64_t n, std::uint64_t step) {
      return step == 0 ? n : (n + step - 1) / step * step;
    };
    bytes += up(c.width_in_blocks, static_cast<std::uint64_t>(c.h_samp_factor)) *
             up(c.height_in_blocks, static_cast<std::uint64_t>(c.v_samp_factor)) * DCTSIZE2 *
             sizeof(JCOEF);
  }
  return bytes;
}

// Runs libjpeg between setjmp and the clean-up; only plain values live in this frame (an
// error longjmps back past them), everything else in the context.
bool run_jpeg(jpeg_decompress_struct* cinfo, JpegContext* ctx, DecodedImage* out) {
  if (setjmp(ctx->jump)) return false;
  jpeg_create_decompress(cinfo);
  cinfo->progress = &ctx->progress;
  ctx->source.init_source = on_init_source;
  ctx->source.fill_input_buffer = on_fill_input_buffer;
  ctx->source.skip_input_data = on_skip_input_data;
  ctx->source.resync_to_restart = jpeg_resync_to_restart;
  ctx->source.term_source = on_term_source;
  cinfo->src = &ctx->source;
  jpeg_read_header(cinfo, TRUE);
  ImageLayout layout = ImageLayout::Rgb8;
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
      cinfo->out_color_space = JCS_GRAYSCALE;
      layout = ImageLayout::Grey8;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo->out_color_space = JCS_CMYK;  // reported as RGB, as it would be shown
      break;
    default:
      cinfo->out_color_space = JCS_RGB;
      break;
  }
  if (!fits_decode_limit(cinfo->image_width, cinfo->image_height, layout)) {
    ctx->error = too_large_text(cinfo->image_width, cinfo->image_height);
    return false;
  }
  jpeg_calc_output_dimensions(cinfo);
  const std::uint64_t library_bytes = coefficient_bytes(*cinfo);
  ctx->library_held = ctx->budget.take(library_bytes);
  const std::uint64_t row_bytes =
      std::uint64_t{cinfo->output_width} * static_cast<std::uint64_t>(cinfo->output_components);
  if (ctx->library_held) ctx->row_held = ctx->budget.take(row_bytes);
  if (!ctx->library_held || !ctx->row_held) {
    ctx->error = too_large_text(cinfo->image_width, cinfo->image_height);
    return false;
  }
  // The library's large buffers (a progressive image's coefficients) must fit what was
  // granted for them; past that it asks for a backing store, which is refused above.
  cinfo->mem->max_memory_to_use = static_cast<long>(std::max<std::uint64_t>(library_bytes, 1));
  jpeg_start_decompress(cinfo);
  ctx->row.resize(static_cast<std::size_t>(row_bytes));
  JSAMPROW rows[1] = {ctx->row.data()};
  while (cinfo->output_scanline < cinfo->output_height) {
    if (jpeg_read_scanlines(cinfo, rows, 1) != 1) {
      ctx->error = "decoder made no progress";
      return false;
    }
  }
  jpeg_finish_decompress(cinfo);
  *out = DecodedImage{cinfo->image_width, cinfo->image_height, layout};
  return true;
}

}  // namespace

DecodeResult decode_jpeg(const ByteSource& file, MemoryBudget& budget) {
  auto ctx_owner = std::make_unique<JpegContext>(file, budget);
  JpegContext& ctx = *ctx_owner;
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&ctx.mgr);
  cinfo.client_data = &ctx;
  ctx.mgr.error_exit = on_error_exit;
  ctx.mgr.emit_message = on_emit_message;
  ctx.progress.progress_monitor = on_progress;
  DecodedImage image;
  const bool ok = run_jpeg(&cinfo, &ctx, &image);
  jpeg_destroy_decompress(&cinfo);
  if (!ok) return fail("JPEG: " + ctx.error);
  return image;
}

}  // namespace quarlane::probe
