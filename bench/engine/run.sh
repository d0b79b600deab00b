#!/usr/bin/env bash
# Transfer-engine benchmark. Serves a 2 GiB file from nginx on loopback behind the OneDrive
# download path (GRAPH_BASE + "/me/drive/root:/big.bin:/content", Range supported) and a
# token endpoint, then, runs interleaved:
#   - `curl -o` of the file (wall time, peak memory, CPU time);
#   - `aria2c -x 12 -s 12` of the file (the same);
#   - the headless host's start_copy with 12 connections: 16 MiB chunks verification off,
#     16 MiB chunks verification on, 32 MiB chunks verification off (wall time, peak memory
#     of the host, its CPU time and that of its busiest threads); with OLD_HOST set, that
#     host is measured the same way beside this one;
#   - hashing of the warm file with engine::hash_file, Dropbox content hash and QuickXorHash;
#   - over TLS (the same nginx on a second port, HTTP/2 offered, a certificate made at run
#     time that the hosts trust through --trust-ca): a 1 GiB copy with `curl -o` over HTTP/2
#     and over HTTP/1.1, and the hosts' start_copy with 12 connections and 16 MiB chunks
#     (ranges over HTTP/1.1 since the hosts send them so; an OLD_HOST from before that,
#     with --trust-ca already, multiplexes them as HTTP/2 streams).
# Ends with the medians and the ratios to curl (summary.py). Installs nginx and aria2 itself
# when missing. Usage: bench/engine/run.sh [work-folder]
# Env: RUNS (default 3), QUARLANE_BUILD (a build folder with core-host; default build-bench,
# configured Release and built here), OLD_HOST (a core-host of an earlier commit), OUT (the
# folder the copies are written to; default <work-folder>/out; a tmpfs such as /dev/shm
# takes the disk out of the figures), PARTS (default "plain tls": which copies to run).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/quarlane-engine-bench}
runs=${RUNS:-3}
build=${QUARLANE_BUILD:-$root/build-bench}
size=$((2 * 1024 * 1024 * 1024))
tls_size=$((1024 * 1024 * 1024))
parts=${PARTS:-plain tls}
chunk=$((16 * 1024 * 1024))
out=${OUT:-$work/out}
mkdir -p "$work/www" "$out" "$work/tmp"
. "$root/bench/lib/nginx.sh"

need=()
command -v bc >/dev/null || need+=(bc)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
command -v aria2c >/dev/null || need+=(aria2)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# The host, in Release, and the hashing tool linked against the same libraries.
if [ ! -x "$build/tools/core-host/core-host" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARLANE_BUILD_DESKTOP=OFF \
    -DQUARLANE_BUILD_TESTS=OFF >/dev/null
fi
ninja -C "$build" core-host >/dev/null
host="$build/tools/core-host/core-host"
mapfile -t libs < <(find "$build/src" -name 'libquarlane_*.a')
g++ -std=c++20 -O2 -DJSON_USE_IMPLICIT_CONVERSIONS=0 -I"$root/src" -I"$build/generated" \
  "$root/bench/engine/hash_once.cc" -Wl,--start-group "${libs[@]}" -Wl,--end-group \
  -lcurl -lssl -lcrypto -lboost_url -lpthread -o "$work/hash_once"

# The 2 GiB file: pseudo-random bytes, made once.
big="$work/www/big.bin"
if [ ! -f "$big" ] || [ "$(stat -c %s "$big")" -ne "$size" ]; then
  (set +o pipefail; openssl enc -aes-128-ctr -pass pass:quarlane -nosalt -pbkdf2 </dev/zero 2>/dev/null |
    head -c "$size" >"$big")
fi

# The first 1 GiB of it for the copies over TLS.
small="$work/www/tls.bin"
if [ ! -f "$small" ] || [ "$(stat -c %s "$small")" -ne "$tls_size" ]; then
  head -c "$tls_size" "$big" >"$small"
fi

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
TLS_PORT=$(free_port)
export TLS_PORT
start_nginx "$work" "$port" <<LOCATIONS
    location = /token {
      default_type application/json;
      return 200 '{"access_token":"bench","token_type":"Bearer","expires_in":3600}';
    }
    location = "/me/drive/root:/big.bin:/content" {
      alias $big;
      default_type application/octet-stream;
    }
    location = /big.bin {
      alias $big;
      default_type application/octet-stream;
    }
    location = "/me/drive/root:/tls.bin:/content" {
      alias $small;
      default_type application/octet-stream;
    }
    location = /tls.bin {
      alias $small;
      default_type application/octet-stream;
    }
LOCATIONS
origin="http://127.0.0.1:$port"
tls_origin="https://127.0.0.1:$TLS_PORT"
cert="$work/tls/cert.pem"

results="$work/results.txt"
: >"$results"
say() { echo "$*" | tee -a "$results"; }
say "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

# Warm the file, then hash it (also gives the QuickXorHash the verified copies check).
cat "$big" >/dev/null
for kind in DropboxContent QuickXor; do
  [[ " $parts " == *" plain "* ]] || break
  for i in $(seq "$runs"); do
    { "$work/hash_once" "$kind" "$big" >"$work/hash.$kind"; } 2>>"$work/hash.$kind.times"
  done
  say "hash_file $kind: $(sort -n "$work/hash.$kind.times" | head -1) s best of $runs ($(cat "$work/hash.$kind"))"
  rm -f "$work/hash.$kind.times"
done
quickxor=$(cat "$work/hash.QuickXor" 2>/dev/null || true)
cat "$small" >/dev/null

hosts=("new=$host")
[ -n "${OLD_HOST:-}" ] && hosts=("old=$OLD_HOST" "${hosts[@]}")
jsonl="$work/results.jsonl"
: >"$jsonl"
# One line of results.jsonl: tool, case and the JSON measurement.
record() { echo "{\"tool\": \"$1\", \"case\": \"$2\", \"m\": $3}" >>"$jsonl"; say "$1 $2: $3"; }
# Before each measurement: the previous copy's dirty pages are written out, so no run pays
# for the one before it. Seen on a shared virtual machine: the first copy a host makes
# after the other tools' copies is often two to four times slower than its next ones,
# whichever setting comes first (its writes into the page cache are what slows down);
# read medians, and mind which setting ran first.
settle() { rm -f "$out/curl.bin" "$out/aria.bin" "$out/big.bin" "$out/tls.bin"; sync; }
# Wall seconds, peak KiB, user and system seconds of a command, as JSON.
timed() {
  /usr/bin/time -f "%e %M %U %S" -o "$work/cmd.time" "$@"
  read -r secs kib user sys <"$work/cmd.time"
  echo "{\"seconds\": $secs, \"peak_mib\": $((kib / 1024)), \"cpu_seconds\": $(echo "$user + $sys" | bc)}"
}

for i in $(seq "$runs"); do
  [[ " $parts " == *" plain "* ]] || break
  settle
  record curl single "$(timed curl -s -o "$out/curl.bin" "$origin/big.bin")"
  settle
  record aria2c x12 "$(timed aria2c -q -x 12 -s 12 --allow-overwrite=true -d "$out" -o aria.bin "$origin/big.bin")"
  cmp -s "$big" "$out/aria.bin" || say "aria2c copy differs"
  # The hosts take turns at going first.
  order=("${hosts[@]}")
  [ $((i % 2)) -eq 0 ] && [ ${#hosts[@]} -eq 2 ] && order=("${hosts[1]}" "${hosts[0]}")
  for entry in "${order[@]}"; do
    name=${entry%%=*}
    for setting in "16 0" "16 1" "32 0"; do
      read -r chunk_mib verify <<<"$setting"
      settle
      line=$(python3 "$root/bench/engine/copy_bench.py" "${entry#*=}" "$origin" big.bin "$size" "$out/big.bin" \
        12 $((chunk_mib * 1024 * 1024)) "$verify" "$quickxor")
      record "quarlane-$name" "c12-${chunk_mib}MiB-verify$verify" "$line"
    done
  done
done
for i in $(seq "$runs"); do
  [[ " $parts " == *" tls "* ]] || break
  for version in 2 1.1; do
    settle
    record curl "tls-h$version" "$(timed curl -s --http"$version" --cacert "$cert" -o "$out/curl.bin" \
      "$tls_origin/tls.bin")"
  done
  order=("${hosts[@]}")
  [ $((i % 2)) -eq 0 ] && [ ${#hosts[@]} -eq 2 ] && order=("${hosts[1]}" "${hosts[0]}")
  for entry in "${order[@]}"; do
    settle
    line=$(python3 "$root/bench/engine/copy_bench.py" "${entry#*=}" "$tls_origin" tls.bin "$tls_size" \
      "$out/tls.bin" 12 $((16 * 1024 * 1024)) 0 "" -- --trust-ca "$cert")
    record "quarlane-${entry%%=*}" "tls-c12-16MiB-verify0" "$line"
    cmp -s "$small" "$out/tls.bin" || say "quarlane-${entry%%=*} TLS copy differs"
  done
done
settle
python3 "$root/bench/engine/summary.py" "$jsonl" "$size" "$tls_size" | tee -a "$results"
echo "results in $results"
