#!/usr/bin/env bash
# Builds the headless host and times a first and a second watch_status of a 10,000-file tree.
# Usage: bench/watch/run.sh [BUILD_DIR] [FILES] [FILE_SIZE]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DQUARLANE_BUILD_DESKTOP=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" core-host >/dev/null
host=$(find "$build/tools" -type f -name core-host -perm -u+x | head -n 1)
python3 "$root/bench/watch/watch_bench.py" "$host" "${2:-10000}" "${3:-16384}"
