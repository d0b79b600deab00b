// JPEG through libjpeg-turbo: error_exit longjmps back here instead of ending the process,
// and the warnings that mean damaged data (a premature end of the file among them) count
// as errors, so a truncated JPEG is reported rather than padded silently.
#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "probe/image_decoder.h"

namespace quarlane::probe {
namespace {

struct JpegContext {
  jpeg_error_mgr mgr{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  std::string error;
  std::vector<JSAMPLE> row;
};

[[noreturn]] void on_error_exit(j_common_ptr cinfo) {
  auto* ctx = static_cast<JpegContext*>(cinfo->client_data);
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
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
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
      auto* ctx = static_cast<JpegContext*>(cinfo->client_data);
      ctx->error = "too many scans";
      std::longjmp(ctx->jump, 1);
    }
  }
}

bool run_jpeg(jpeg_decompress_struct* cinfo, JpegContext* ctx, ImageBytes data, DecodedImage* out) {
  if (setjmp(ctx->jump)) return false;
  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = static_cast<long>(2 * kMaxDecodedBytes);
  cinfo->progress = &ctx->progress;
  jpeg_mem_src(cinfo, data.data(), static_cast<unsigned long>(data.size()));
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
  jpeg_start_decompress(cinfo);
  ctx->row.resize(static_cast<std::size_t>(cinfo->output_width) * cinfo->output_components);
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

DecodeResult decode_jpeg(ImageBytes data) {
  JpegContext ctx;
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&ctx.mgr);
  cinfo.client_data = &ctx;
  ctx.mgr.error_exit = on_error_exit;
  ctx.mgr.emit_message = on_emit_message;
  ctx.progress.progress_monitor = on_progress;
  DecodedImage image;
  const bool ok = run_jpeg(&cinfo, &ctx, data, &image);
  jpeg_destroy_decompress(&cinfo);
  if (!ok) return fail("JPEG: " + ctx.error);
  return image;
}

}  // namespace quarlane::probe
