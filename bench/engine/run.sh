#!/usr/bin/env bash
# Transfer-engine benchmark. Serves a 2 GiB file from nginx on loopback behind the OneDrive
# download path (GRAPH_BASE + "/me/drive/root:/big.bin:/content", Range supported) and a
# token endpoint, then in one run:
#   - copies it through the headless host's start_copy with 8 and 12 connections, 16 MiB
#     chunks, verification off and on (wall time, peak memory of the host);
#   - copies the same file with `aria2c -x 12 -s 12` (wall time, peak memory);
#   - hashes the warm file with engine::hash_file, Dropbox content hash and QuickXorHash.
# Installs nginx and aria2 itself when missing. Usage: bench/engine/run.sh [work-folder]
# Env: RUNS (default 3), QUARLANE_BUILD (a build folder with core-host; default build-bench,
# configured Release and built here).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/quarlane-engine-bench}
runs=${RUNS:-3}
build=${QUARLANE_BUILD:-$root/build-bench}
size=$((2 * 1024 * 1024 * 1024))
chunk=$((16 * 1024 * 1024))
mkdir -p "$work/www" "$work/out" "$work/tmp"
. "$root/bench/lib/nginx.sh"

need=()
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

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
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
LOCATIONS
origin="http://127.0.0.1:$port"

results="$work/results.txt"
: >"$results"
say() { echo "$*" | tee -a "$results"; }

# Warm the file, then hash it (also gives the QuickXorHash the verified copies check).
cat "$big" >/dev/null
for kind in DropboxContent QuickXor; do
  for i in $(seq "$runs"); do
    { "$work/hash_once" "$kind" "$big" >"$work/hash.$kind"; } 2>>"$work/hash.$kind.times"
  done
  say "hash_file $kind: $(sort -n "$work/hash.$kind.times" | head -1) s best of $runs ($(cat "$work/hash.$kind"))"
  rm -f "$work/hash.$kind.times"
done
quickxor=$(cat "$work/hash.QuickXor")

for verify in 0 1; do
  for connections in 8 12; do
    for i in $(seq "$runs"); do
      rm -f "$work/out/big.bin"
      line=$(python3 "$root/bench/engine/copy_bench.py" "$host" "$origin" big.bin "$size" "$work/out/big.bin" \
        "$connections" "$chunk" "$verify" "$quickxor")
      say "quarlane connections=$connections chunk=16MiB verify=$verify: $line"
    done
  done
done
rm -f "$work/out/big.bin"

for i in $(seq "$runs"); do
  rm -f "$work/out/aria.bin"
  /usr/bin/time -f "%e %M" -o "$work/aria.time" \
    aria2c -q -x 12 -s 12 --allow-overwrite=true -d "$work/out" -o aria.bin "$origin/big.bin"
  read -r secs kib <"$work/aria.time"
  say "aria2c -x 12 -s 12: {\"seconds\": $secs, \"peak_mib\": $((kib / 1024))}"
done
cmp "$big" "$work/out/aria.bin" >/dev/null && say "aria2c copy identical"
rm -f "$work/out/aria.bin"
echo "results in $results"
