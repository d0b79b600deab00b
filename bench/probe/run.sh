#!/usr/bin/env bash
# Media probe benchmark: a ~4 GiB MP4 whose media data is mostly a sparse filler box and
# whose movie box sits at the end (as cameras write it), probed by our probe, by
# `ffprobe -show_streams` and by `mediainfo`. Reports the median wall time of several
# runs and the bytes each tool read (sum of read syscalls under strace; our probe also
# reports its own rchar). Installs ffmpeg, mediainfo and strace itself when missing.
# Usage: bench/probe/run.sh [work-folder]   (default /tmp/quarlane-probe-bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/quarlane-probe-bench}
runs=5
mkdir -p "$work"

need=()
for tool in ffmpeg:ffmpeg ffprobe:ffmpeg mediainfo:mediainfo strace:strace; do
  command -v "${tool%%:*}" >/dev/null || need+=("${tool##*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# Our probe as a small program over the probe's own sources.
flags=$(pkg-config --cflags --libs libjpeg libpng libtiff-4 libwebp)
g++ -std=c++20 -O2 -DJSON_USE_IMPLICIT_CONVERSIONS=0 -I"$root/src" \
  "$root"/bench/probe/probe_once.cc "$root"/src/probe/{boxes,names,json,byte_source,file_access,probe_file,unicode_upper,image_decoder,png_decoder,jpeg_decoder,gif_decoder,webp_decoder,tiff_decoder,bmp_decoder}.cc \
  "$root"/src/base/{json,junk_names,utf8}.cc "$root"/src/platform/file_linux.cc \
  $flags -lgif -o "$work/probe_once"

# A real 10 s movie (moov at the end), then the big file: its ftyp, free and mdat as they
# are, a sparse 64-bit "mdat" filler up to ~4 GiB, and its moov last. The sample offsets
# still point into the first mdat, so the file stays valid.
small="$work/small.mp4"
big="$work/big.mp4"
if [ ! -f "$big" ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i sine=duration=10 \
    -t 10 -c:v libx264 -preset ultrafast -c:a aac "$small"
  python3 - "$small" "$big" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
boxes, pos = [], 0
while pos + 8 <= len(data):
    size, kind = struct.unpack('>I4s', data[pos:pos + 8])
    boxes.append((kind, data[pos:pos + size]))
    pos += size
moov = b''.join(b for k, b in boxes if k == b'moov')
head = b''.join(b for k, b in boxes if k != b'moov')
total = 4 << 30
filler = total - len(head) - len(moov)
with open(sys.argv[2], 'wb') as out:
    out.write(head)
    out.write(struct.pack('>I4sQ', 1, b'mdat', filler))
    out.seek(filler - 16, 1)
    out.write(moov)
PY
fi
ls -l "$big" | awk '{print "file:", $5, "bytes"}'

# Median wall time of $runs runs (page cache warm after the first).
median_ms() {
  local times=()
  for _ in $(seq "$runs"); do
    local s e
    s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N)
    times+=($(( (e - s) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}'
}

# Bytes returned by every read-type syscall of the process and its children.
bytes_read() {
  local log="$work/strace.log"
  strace -f -qq -e trace=read,pread64,readv,preadv,preadv2 -o "$log" "$@" >/dev/null 2>&1 || true
  awk -F'= ' '/= [0-9]+$/ {sum += $NF} END {print sum + 0}' "$log"
}

printf '%-28s %12s %16s\n' tool "median ms" "bytes read"
printf '%-28s %12s %16s\n' "quarlane probe" "$(median_ms "$work/probe_once" "$big")" \
  "$(bytes_read "$work/probe_once" "$big")"
printf '%-28s %12s %16s\n' "ffprobe -show_streams" "$(median_ms ffprobe -v error -show_streams "$big")" \
  "$(bytes_read ffprobe -v error -show_streams "$big")"
printf '%-28s %12s %16s\n' "mediainfo" "$(median_ms mediainfo "$big")" "$(bytes_read mediainfo "$big")"
echo
echo "our result:"
"$work/probe_once" "$big"
