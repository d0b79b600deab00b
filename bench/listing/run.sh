#!/usr/bin/env bash
# Listing benchmark: 100,000 entries over 100 pages from a loopback fake (a forked child, so
# its work is not counted), listed through remote::list_folder and written as the JSON
# answer of provider_list_folder. Prints one JSON line per provider with the CPU time of
# the listing process, median of several runs. Then one page of 63 MB whose items are all
# `{}` per provider: the most memory the failing listing held and what stays after it.
# With OLD_ROOT (a checkout of an earlier commit), the same bench source is built against
# that checkout's libraries too and both run interleaved, old after new in every round.
# Usage: bench/listing/run.sh [BUILD_DIR] [PAGES] [PER_PAGE]
# Env: RUNS (default 5), OLD_ROOT, EMPTY_MB (default 63; 0 leaves that part out).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench-listing}
pages=${2:-100}
per_page=${3:-1000}
runs=${RUNS:-5}
empty_mb=${EMPTY_MB:-63}

# Builds the provider libraries of checkout $1 in $2 and this bench against them as $3.
build_bench() {
  local src=$1 out=$2 binary=$3
  cmake -S "$src" -B "$out" -G Ninja -DQUARLANE_BUILD_DESKTOP=OFF -DQUARLANE_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  # A checkout from before the operations had a folder of their own builds them in src/provider.
  local top=remote
  [[ -d $src/src/remote ]] || top=provider
  ninja -C "$out" "quarlane_$top" >/dev/null
  local libs=()
  # A checkout from before the provider folders were split has no download or request library.
  for lib in $top dropbox onedrive frameio provider/download provider/request provider/model \
    platform http runtime base; do
    if [[ -f $out/src/$lib/libquarlane_${lib//\//_}.a ]]; then
      libs+=("$out/src/$lib/libquarlane_${lib//\//_}.a")
    fi
  done
  g++ -std=c++20 -O2 -DJSON_USE_IMPLICIT_CONVERSIONS=0 -I"$src/src" -I"$out/generated" \
    "$root/bench/listing/list_bench.cc" "${libs[@]}" \
    $(pkg-config --cflags --libs cpp-httplib) -lboost_url -lcurl -lssl -lcrypto -lpthread \
    -o "$binary"
}

tools=(new)
build_bench "$root" "$build" "$build/list_bench"
declare -A binary=([new]="$build/list_bench")
if [[ -n ${OLD_ROOT:-} ]]; then
  build_bench "$OLD_ROOT" "$OLD_ROOT/build-bench-listing" "$build/list_bench_old"
  binary[old]="$build/list_bench_old"
  tools+=(old)
fi

for provider in dropbox onedrive; do
  for _ in $(seq $runs); do
    for tool in "${tools[@]}"; do
      echo "$tool $("${binary[$tool]}" "$provider" "$pages" "$per_page")"
    done
  done |
    python3 -c '
import json, sys
rows = {}
for line in sys.stdin:
    tool, text = line.split(" ", 1)
    rows.setdefault(tool, []).append(json.loads(text))
for tool, runs in rows.items():
    runs.sort(key=lambda r: r["cpu_seconds"])
    best = runs[len(runs) // 2]
    best["runs"] = len(runs)
    best["tool"] = tool
    print(json.dumps(best))'
done

if [[ $empty_mb -gt 0 ]]; then
  for provider in dropbox onedrive; do
    for tool in "${tools[@]}"; do
      echo "{\"tool\":\"$tool\",\"m\":$("${binary[$tool]}" "$provider-empty" "$empty_mb")}"
    done
  done
fi
