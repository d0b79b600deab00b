// libFuzzer target over the image decoder layer: the first byte picks the decoder, the
// rest is the file. Any abort, exit or sanitizer report is a finding. Built by
// scripts/fuzz-probe.sh only.
#include "probe/image_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  using quarlane::probe::ImageFormat;
  static constexpr ImageFormat kFormats[] = {ImageFormat::Png,  ImageFormat::Jpeg,
                                             ImageFormat::Gif,  ImageFormat::WebP,
                                             ImageFormat::Tiff, ImageFormat::Bmp};
  const ImageFormat format = kFormats[data[0] % 6];
  quarlane::probe::MemoryBudget budget(quarlane::probe::kMaxDecodedBytes);
  (void)quarlane::probe::decode_image(format, quarlane::probe::memory_source({data + 1, size - 1}),
                                      budget);
  return 0;
}
