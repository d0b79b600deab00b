#!/usr/bin/env bash
# Memory kept after large commands: each headless host answers CALLS list_local calls of one
# folder of COUNT files, one after another, then SCANS watch_status scans of a WATCH_FILES-file
# tree listed by a loopback stand-in for Dropbox. The host's resident memory is read after
# each answer; the figures are the first call's, the last call's and their ratio. The hosts
# run interleaved (they take turns at going first); medians end the output.
# Usage: bench/memory/run.sh [work-folder]
# Env: RUNS (default 3), HOSTS ("name=core-host ..."; default new=<build>/tools/core-host/core-host),
# QUARLANE_BUILD (default build-bench, configured Release and built here when HOSTS is unset),
# COUNT (100000), CALLS (30), WATCH_FILES (10000), SCANS (10); CALLS or SCANS 0 leaves that case out.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/quarlane-memory-bench}
runs=${RUNS:-3}
mkdir -p "$work"
. "$root/bench/lib/hosts.sh"
read_hosts "$root"
jsonl="$work/results.jsonl"
: >"$jsonl"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for i in $(seq "$runs"); do
  order=("${hosts[@]:$(( (i - 1) % ${#hosts[@]} ))}" "${hosts[@]:0:$(( (i - 1) % ${#hosts[@]} ))}")
  for entry in "${order[@]}"; do
    python3 "$root/bench/memory/memory_bench.py" "${entry%%=*}" "${entry#*=}" "$work" \
      "${COUNT:-100000}" "${CALLS:-30}" "${WATCH_FILES:-10000}" "${SCANS:-10}" | tee -a "$jsonl"
  done
done
python3 "$root/bench/lib/medians.py" "$jsonl" "${hosts[0]%%=*}"
