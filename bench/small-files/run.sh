#!/usr/bin/env bash
# Many small files: COUNT files of SIZE bytes served by nginx on loopback behind the
# OneDrive download path, copied in one job by the headless host (8 connections a file,
# 16 MiB chunks, no verification) and by `curl -Z --parallel-max 3` (three files at once,
# as a job copies them), interleaved, each into a fresh folder after a sync. Ends with the
# medians and each tool's ratio to curl's wall time. Installs nginx when missing.
# Usage: bench/small-files/run.sh [work-folder]
# Env: RUNS (default 5), HOSTS ("name=core-host ..."; default new=<build>/tools/core-host/core-host),
# QUARLANE_BUILD (default build-bench, configured Release and built here when HOSTS is unset),
# COUNT (2000), SIZE (65536), OUT (where the copies go; default <work-folder>/out).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/quarlane-small-files-bench}
runs=${RUNS:-5}
count=${COUNT:-2000}
size=${SIZE:-65536}
out=${OUT:-$work/out}
mkdir -p "$work/www/small" "$work/tmp"
. "$root/bench/lib/nginx.sh"

if ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; then
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nginx-light >/dev/null
fi
. "$root/bench/lib/hosts.sh"
read_hosts "$root"

# The files: pseudo-random bytes, made once.
names="$work/names"
if [ "$(ls "$work/www/small" | wc -l)" -ne "$count" ] || [ "$(stat -c %s "$work/www/small/s0.bin")" -ne "$size" ]; then
  rm -rf "$work/www/small"; mkdir -p "$work/www/small"
  (set +o pipefail; openssl enc -aes-128-ctr -pass pass:quarlane -nosalt -pbkdf2 </dev/zero 2>/dev/null |
    head -c $((count * size)) | split -b "$size" -a 5 -d - "$work/www/small/part.")
  i=0
  for f in "$work/www/small"/part.*; do mv "$f" "$work/www/small/s$i.bin"; i=$((i + 1)); done
fi
ls "$work/www/small" | sort -V >"$names"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
start_nginx "$work" "$port" <<LOCATIONS
    location = /token {
      default_type application/json;
      return 200 '{"access_token":"bench","token_type":"Bearer","expires_in":3600}';
    }
    location ~ "^/me/drive/root:/([^/]+):/content$" {
      alias $work/www/small/\$1;
      default_type application/octet-stream;
    }
    location /small/ {
      alias $work/www/small/;
      default_type application/octet-stream;
    }
LOCATIONS
origin="http://127.0.0.1:$port"
while read -r n; do printf 'url = "%s/small/%s"\noutput = "%s/%s"\n' "$origin" "$n" "$out" "$n"; done <"$names" \
  >"$work/curl.config"

jsonl="$work/results.jsonl"
: >"$jsonl"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $count files of $size bytes into $out"
# Before each measurement the previous copies are removed and their pages written out.
settle() { rm -rf "$out"; sync; mkdir -p "$out"; }
record() { echo "{\"tool\": \"$1\", \"case\": \"$2\", \"m\": $3}" >>"$jsonl"; echo "$1: $3"; }
check() {  # the number of files missing or different from their source
  diff -rq "$work/www/small" "$out" | wc -l
}
case="${count}x${size}"
tools=(curl "${hosts[@]}")
for i in $(seq "$runs"); do
  order=("${tools[@]:$(( (i - 1) % ${#tools[@]} ))}" "${tools[@]:0:$(( (i - 1) % ${#tools[@]} ))}")
  for entry in "${order[@]}"; do
    settle
    if [ "$entry" = curl ]; then
      /usr/bin/time -f "%e %M %U %S" -o "$work/cmd.time" curl -s --no-progress-meter -Z --parallel-max 3 -K "$work/curl.config"
      read -r secs kib user sys <"$work/cmd.time"
      line="{\"seconds\": $secs, \"peak_mib\": $((kib / 1024)), \"cpu_seconds\": $(python3 -c "print(round($user + $sys, 2))")}"
      name=curl
    else
      name=${entry%%=*}
      line=$(python3 "$root/bench/engine/job_bench.py" "${entry#*=}" "$origin" "$out" 8 $((16 * 1024 * 1024)) \
        "$size" "$names") || true
    fi
    bad=$(check)
    [ "$bad" -eq 0 ] || line="${line%\}}, \"ok\": false, \"bad_files\": $bad}"
    record "$name" "$case" "$line"
  done
done
settle
python3 "$root/bench/lib/medians.py" "$jsonl" curl
