#!/usr/bin/env bash
# Listing benchmark: 100,000 entries over 100 pages from a loopback fake (a forked child, so
# its work is not counted), listed through provider::list_folder and written as the JSON
# answer of provider_list_folder. Prints one JSON line per provider with the CPU time of
# the listing process, median of several runs.
# Usage: bench/listing/run.sh [BUILD_DIR] [PAGES] [PER_PAGE]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench-listing}
pages=${2:-100}
per_page=${3:-1000}
runs=${RUNS:-5}
cmake -S "$root" -B "$build" -G Ninja -DQUARLANE_BUILD_DESKTOP=OFF -DQUARLANE_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" quarlane_provider >/dev/null
libs=()
for lib in provider dropbox onedrive frameio provider/download provider/model platform http runtime base; do
  libs+=("$build/src/$lib/libquarlane_${lib//\//_}.a")
done
g++ -std=c++20 -O2 -DJSON_USE_IMPLICIT_CONVERSIONS=0 -I"$root/src" -I"$build/generated" \
  "$root/bench/listing/list_bench.cc" "${libs[@]}" \
  $(pkg-config --cflags --libs cpp-httplib) -lboost_url -lcurl -lssl -lcrypto -lpthread \
  -o "$build/list_bench"
for provider in dropbox onedrive; do
  for _ in $(seq $runs); do "$build/list_bench" "$provider" "$pages" "$per_page"; done |
    python3 -c '
import json, sys
rows = [json.loads(l) for l in sys.stdin]
rows.sort(key=lambda r: r["cpu_seconds"])
best = rows[len(rows) // 2]
best["runs"] = len(rows)
print(json.dumps(best))'
done
