#!/usr/bin/env bash
# Builds the libFuzzer targets of the probe with clang 14 (fuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a bounded time: the box walk and movie
# parse, and the image decoder layer (whose libraries are not instrumented themselves).
# Usage: scripts/fuzz-probe.sh [seconds per target]   (default 60). Not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build-fuzz-probe
mkdir -p "$out/corpus" "$out/image-corpus" "$out/findings"
source scripts/fuzz-toolchain.sh

"$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -DJSON_USE_IMPLICIT_CONVERSIONS=0 -Isrc \
  src/probe/boxes.cc src/probe/names.cc tests/probe/fuzz/box_fuzz.cc \
  -o "$out/probe_box_fuzz"
"$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -DJSON_USE_IMPLICIT_CONVERSIONS=0 -Isrc $(pkg-config --cflags libpng libtiff-4 libwebp) \
  src/probe/{byte_source,image_decoder,png_decoder,jpeg_decoder,gif_decoder,webp_decoder,tiff_decoder,bmp_decoder}.cc \
  tests/probe/fuzz/image_fuzz.cc \
  $(pkg-config --libs libjpeg libpng libtiff-4 libwebp) -lgif \
  -o "$out/probe_image_fuzz"

# Seeds: a few tiny real movies when ffmpeg is there (their moov payloads as well).
if command -v ffmpeg >/dev/null && [ -z "$(ls -A "$out/corpus")" ]; then
  src="testsrc=size=32x16:rate=25"
  ffmpeg -nostdin -v error -y -f lavfi -i "$src" -frames:v 1 -c:v libx264 "$out/corpus/h264.mp4" || true
  ffmpeg -nostdin -v error -y -f lavfi -i "$src" -frames:v 1 -c:v libx265 -x265-params log-level=none \
    -tag:v hvc1 -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc "$out/corpus/hevc.mp4" || true
  ffmpeg -nostdin -v error -y -f lavfi -i "$src" -frames:v 1 -c:v libvpx-vp9 "$out/corpus/vp9.mp4" || true
  ffmpeg -nostdin -v error -y -f lavfi -i "$src" -frames:v 1 -c:v prores_ks -profile:v 4444 \
    -pix_fmt yuva444p10le "$out/corpus/prores.mov" || true
  for f in "$out"/corpus/*; do
    python3 - "$f" <<'PY' || true
import struct, sys
data = open(sys.argv[1], 'rb').read()
at = data.find(b'moov')
if at >= 4:
    size = struct.unpack('>I', data[at - 4:at])[0]
    open(sys.argv[1] + '.moov', 'wb').write(data[at + 4:at - 4 + size])
PY
  done
fi

# Image seeds: one tiny file per decoder, prefixed with the byte that selects it.
if [ -x /usr/bin/convert ] && [ -z "$(ls -A "$out/image-corpus")" ]; then
  i=0
  for ext in png jpg gif webp tif bmp; do
    if /usr/bin/convert -size 8x6 gradient:red-blue "$out/seed.$ext" 2>/dev/null; then
      { printf "\\$(printf '%03o' "$i")"; cat "$out/seed.$ext"; } > "$out/image-corpus/$ext"
    fi
    i=$((i + 1))
  done
  rm -f "$out"/seed.*
fi

# The hostile TIFFs of the decoder tests join the image corpus (4 selects the TIFF decoder).
for f in tests/probe/hostile/*.tif; do
  { printf '\004'; cat "$f"; } > "$out/image-corpus/hostile-$(basename "$f")"
done

"$out/probe_box_fuzz" "$out/corpus" -max_total_time="$seconds" -max_len=65536 \
  -artifact_prefix="$out/findings/box-" -print_final_stats=1
"$out/probe_image_fuzz" "$out/image-corpus" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 \
  -artifact_prefix="$out/findings/image-" -print_final_stats=1
