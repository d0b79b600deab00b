#!/usr/bin/env bash
# Requests in flight against a server that takes a while to answer. A loopback server
# (delay_server.py) answers every request after DELAY_MS and records the peak and the
# time-weighted mean of requests in flight; the headless host copies FILES files of SIZE
# bytes in CHUNK-byte ranges with CONNECTIONS connections a file. The hosts run
# interleaved (they take turns at going first); the medians of wall time, peak and mean
# requests in flight end the output. The job's cap is 12 requests in flight.
# Usage: bench/engine/delay_run.sh [work-folder]
# Env: RUNS (default 7), HOSTS ("name=core-host ..."; default new=<build>/tools/core-host/core-host),
# QUARLANE_BUILD (default build-bench, configured Release and built here when HOSTS is unset),
# DELAY_MS (50), FILES (6), SIZE (262144), CHUNK (16384), CONNECTIONS (8), SERVER ("--workers 64
# --max-requests 5": a thread-per-connection server like the tests' cpp-httplib fakes; empty
# for one without limits).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/quarlane-delay-bench}
runs=${RUNS:-7}
delay=${DELAY_MS:-50}
files=${FILES:-6}
size=${SIZE:-262144}
chunk=${CHUNK:-16384}
connections=${CONNECTIONS:-8}
mkdir -p "$work/out"

. "$root/bench/lib/hosts.sh"
read_hosts "$root"

: >"$work/names"
server_files=()
for i in $(seq "$files"); do
  echo "f$i.bin" >>"$work/names"
  server_files+=(--file "f$i.bin=$size")
done
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 "$root/bench/engine/delay_server.py" --port "$port" --delay-ms "$delay" ${SERVER---workers 64 --max-requests 5} \
  "${server_files[@]}" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true' EXIT
origin="http://127.0.0.1:$port"
for _ in $(seq 50); do curl -s -o /dev/null "$origin/stats" && break; sleep 0.1; done

jsonl="$work/results.jsonl"
: >"$jsonl"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $files files of $size bytes, ranges of $chunk," \
  "$connections connections a file, $delay ms a request; server: ${SERVER---workers 64 --max-requests 5}"
case="delay${delay}ms"
for i in $(seq "$runs"); do
  # Each host goes first in turn.
  order=("${hosts[@]:$(( (i - 1) % ${#hosts[@]} ))}" "${hosts[@]:0:$(( (i - 1) % ${#hosts[@]} ))}")
  for entry in "${order[@]}"; do
    name=${entry%%=*}
    rm -rf "$work/out"; mkdir -p "$work/out"
    curl -s -o /dev/null "$origin/reset"
    copy=$(python3 "$root/bench/engine/job_bench.py" "${entry#*=}" "$origin" "$work/out" "$connections" "$chunk" \
      "$size" "$work/names") || true
    stats=$(curl -s "$origin/stats")
    line=$(python3 -c 'import json,sys; c=json.loads(sys.argv[1]); s=json.loads(sys.argv[2]);
c.update({"in_flight_peak": s["peak"], "in_flight_mean": s["mean"], "requests": s["requests"],
"connections": s["connections"]}); print(json.dumps(c))' \
      "$copy" "$stats")
    echo "{\"tool\": \"$name\", \"case\": \"$case\", \"m\": $line}" >>"$jsonl"
    echo "$name: $line"
  done
done
python3 "$root/bench/lib/medians.py" "$jsonl" "${hosts[0]%%=*}"
