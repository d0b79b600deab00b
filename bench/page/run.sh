#!/usr/bin/env bash
# Page benchmark, old page and new side by side. Serves a OneDrive stand-in from nginx on
# loopback (token, account, folder pages of 200 entries, file bytes): a 10,000-entry folder
# (/Big), 6,000 files of 8 KiB (/Copy) and a 50,000-entry folder (/Many) whose every name
# already exists in a local folder (for the copy conflict question). Builds the page of this tree and the page of
# OLD_REF (default fcdca99; its ui/ folder is exported into the work folder), then runs
# page_bench.mjs on each in headless chromium against the real headless core host, RUNS
# times, alternating.
# The integrity case (integrity_bench.mjs) checks local folders of 2,000, 16,000 and 30,000
# files on each page, each probe answered in the page, so it needs neither nginx nor the host.
# Prints one JSON line per run and case and keeps them in <work-folder>/results.txt.
# Installs nginx and chromium when missing. Not part of the test command.
# Usage: bench/page/run.sh [work-folder]
# Env: RUNS (default 3), OLD_REF, CASES (default "page integrity"), INTEGRITY_SIZES (default
# 2000,16000,30000), QUARLANE_CORE_HOST (a built core-host; else one is built in Release in
# build-bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/quarlane-page-bench}
runs=${RUNS:-3}
old_ref=${OLD_REF:-fcdca99}
cases=" ${CASES:-page integrity} "
sizes=${INTEGRITY_SIZES:-2000,16000,30000}
build=$root/build-bench
mkdir -p "$work"
work=$(cd "$work" && pwd)
. "$root/bench/lib/nginx.sh"

need=()
[[ $cases == *" page "* ]] && { command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx-light); }
[ -x /usr/bin/chromium ] || need+=(chromium)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

host=${QUARLANE_CORE_HOST:-}
if [ -z "$host" ] && [[ $cases == *" page "* ]]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARLANE_BUILD_DESKTOP=OFF \
      -DQUARLANE_BUILD_TESTS=OFF >/dev/null
  fi
  ninja -C "$build" core-host >/dev/null
  host="$build/tools/core-host/core-host"
fi

# The two pages, each built by its own tree's tools into a folder of its own.
(cd "$root/ui" && { [ -d node_modules ] || npm ci --silent; } && npx vite build --logLevel error \
  --outDir "$work/page-new" --emptyOutDir)
old_src="$work/old-src-$old_ref"
if [ ! -d "$old_src/ui" ]; then
  mkdir -p "$old_src"
  git -C "$root" archive "$old_ref" ui | tar -x -C "$old_src"
fi
(cd "$old_src/ui" && { [ -d node_modules ] || npm ci --silent; } && npx vite build --logLevel error \
  --outDir "$work/page-old" --emptyOutDir)

if [[ $cases == *" page "* ]]; then
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
origin="http://127.0.0.1:$port"

# The folders: pages of 200 children linked by absolute next links, and the bytes of /Copy.
python3 - "$work" "$origin" <<'PY'
import json, os, sys
work, origin = sys.argv[1:3]
pages = os.path.join(work, "pages")
os.makedirs(pages, exist_ok=True)
copy_dir = os.path.join(work, "www", "Copy")
os.makedirs(copy_dir, exist_ok=True)

def write_pages(name, items):
    chunks = [items[i:i + 200] for i in range(0, len(items), 200)] or [[]]
    for n, chunk in enumerate(chunks, 1):
        page = {"value": chunk}
        if n < len(chunks):
            page["@odata.nextLink"] = "%s/pages/%s-%d.json" % (origin, name, n + 1)
        with open(os.path.join(pages, "%s-%d.json" % (name, n)), "w") as f:
            json.dump(page, f)

def file_item(name, size, n):
    return {"name": name, "size": size, "file": {},
            "lastModifiedDateTime": "2026-%02d-%02dT%02d:%02d:00Z" % (n % 12 + 1, n % 28 + 1, n % 24, n % 60)}

write_pages("root", [{"name": "Big", "folder": {}}, {"name": "Copy", "folder": {}}, {"name": "Many", "folder": {}}])
kinds = ["mov", "jpg", "wav", "dng", "mp4", "txt", "pdf", "cr2"]
big = [{"name": "dir%03d" % i, "folder": {}} for i in range(100)]
big += [file_item("IMG_%05d.%s" % (i, kinds[i % len(kinds)]), (i * 7919) % 50_000_000 + 1, i) for i in range(9900)]
write_pages("big", big)
data = os.urandom(8192)
copy = []
for i in range(6000):
    name = "f%05d.bin" % i
    path = os.path.join(copy_dir, name)
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(data)
    copy.append(file_item(name, len(data), i))
write_pages("copy", copy)
# /Many: 50,000 names, each already in the local folder many-dest (empty files).
write_pages("many", [file_item("m%05d.bin" % i, 1000, i) for i in range(50000)])
many_dest = os.path.join(work, "many-dest")
os.makedirs(many_dest, exist_ok=True)
for i in range(50000):
    path = os.path.join(many_dest, "m%05d.bin" % i)
    if not os.path.exists(path):
        open(path, "wb").close()
PY

start_nginx "$work" "$port" <<LOCATIONS
    default_type application/json;
    location = /token { return 200 '{"access_token":"bench","token_type":"Bearer","expires_in":3600}'; }
    location = /me { return 200 '{"id":"bench","displayName":"Bench","mail":"bench@example.invalid"}'; }
    location = /me/drive/root/children { alias $work/pages/root-1.json; }
    location = "/me/drive/root:/Big:/children" { alias $work/pages/big-1.json; }
    location = "/me/drive/root:/Copy:/children" { alias $work/pages/copy-1.json; }
    location = "/me/drive/root:/Many:/children" { alias $work/pages/many-1.json; }
    location /pages/ { alias $work/pages/; }
    location ~ "^/me/drive/root:/Copy/(?<file>[^/:]+):/content\$" {
      default_type application/octet-stream;
      alias $work/www/Copy/\$file;
    }
LOCATIONS

fi

results="$work/results.txt"
: >"$results"
for i in $(seq "$runs"); do
  for label in old new; do
    if [[ $cases == *" page "* ]]; then
      node "$root/bench/page/page_bench.mjs" "$label" "$work/page-$label" "$host" "$origin" "$work" "$work/many-dest" | tee -a "$results"
    fi
    if [[ $cases == *" integrity "* ]]; then
      node "$root/bench/page/integrity_bench.mjs" "$label" "$work/page-$label" "$sizes" | tee -a "$results"
    fi
  done
done
echo "results in $results"
