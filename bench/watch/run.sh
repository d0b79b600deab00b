#!/usr/bin/env bash
# A first (cold hash cache) and a second (warm) watch_status of one tree of FILES files of
# FILE_SIZE bytes, every file compared by hash, through each headless host; the hosts run
# interleaved (they take turns at going first) and the medians end the output.
# Usage: bench/watch/run.sh [FILES] [FILE_SIZE]   (defaults 50000, 16384)
# Env: RUNS (default 5), HOSTS ("name=core-host ..."; default new=<build>/tools/core-host/core-host),
# QUARLANE_BUILD (default build-bench, configured Release and built here when HOSTS is unset).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/lib/hosts.sh"
read_hosts "$root"
jsonl=$(mktemp /tmp/quarlane-watch-bench.XXXXXX)
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
JSONL=$jsonl python3 "$root/bench/watch/watch_bench.py" "${1:-50000}" "${2:-16384}" "${RUNS:-5}" "${hosts[@]}"
python3 "$root/bench/lib/medians.py" "$jsonl" "${hosts[0]%%=*}"
rm -f "$jsonl"
