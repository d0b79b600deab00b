#!/usr/bin/env bash
# Window benchmark: a copy of 6,000 files of 2 KiB in the real window, old shell and new
# side by side, beside the headless core host's own start_copy of the same files. Serves a
# OneDrive stand-in from nginx on loopback (token, account, folder pages of 200 entries with
# their QuickXorHash, the bytes). Each round runs, in this order: the core host's start_copy
# (from the call to its answer), then the old and the new test shell on a private X desktop
# driven through WebKitWebDriver (from the click on Copy to "All transfers complete" laid
# out, and the CPU time of the page's process and of the shell's, which holds the core; see
# window_bench.py). Prints one JSON line per measurement, keeps them in
# <work-folder>/results.txt and ends with the medians.
# Installs what it needs when missing. Not part of the test command.
# Usage: bench/window/run.sh [work-folder]
# Env: RUNS (default 3); OLD_REF (default d3bbe29: the shell that hands the page one event
# per evaluation), built into <work-folder>/old-build; NEW_SHELL and OLD_SHELL (built test
# shells to use instead of building); QUARLANE_CORE_HOST (a built core-host; else the one of
# this tree's build-bench-window); BASE_SHELL (a third built test shell, say of the branch's
# start, measured as "base" between the old and the new in each round).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/quarlane-window-bench}
runs=${RUNS:-3}
old_ref=${OLD_REF:-d3bbe29}
build=$root/build-bench-window
mkdir -p "$work"
work=$(cd "$work" && pwd)
. "$root/bench/lib/nginx.sh"

need=()
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
for tool in Xvfb:xvfb dbus-daemon:dbus openbox:openbox xdotool:xdotool xprop:x11-utils \
  WebKitWebDriver:webkit2gtk-driver; do
  command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# The two test shells (each embeds the page of its own tree) and the core host.
build_shell() {  # source-folder build-folder
  (cd "$1/ui" && { [ -d node_modules ] || npm ci --silent; })
  [ -f "$2/build.ninja" ] || cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUARLANE_BUILD_TESTS=OFF >/dev/null
  ninja -C "$2" -j4 quarlane-test-shell core-host >/dev/null
}
new_shell=${NEW_SHELL:-}
if [ -z "$new_shell" ]; then
  build_shell "$root" "$build"
  new_shell="$build/src/desktop/quarlane-test-shell"
fi
old_shell=${OLD_SHELL:-}
if [ -z "$old_shell" ]; then
  old_src="$work/old-src-$old_ref"
  if [ ! -d "$old_src" ]; then
    mkdir -p "$old_src"
    git -C "$root" archive "$old_ref" | tar -x -C "$old_src"
  fi
  build_shell "$old_src" "$work/old-build"
  old_shell="$work/old-build/src/desktop/quarlane-test-shell"
fi
host=${QUARLANE_CORE_HOST:-}
if [ -z "$host" ]; then
  [ -f "$build/build.ninja" ] || build_shell "$root" "$build"
  ninja -C "$build" -j4 core-host >/dev/null
  host="$build/tools/core-host/core-host"
fi

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
origin="http://127.0.0.1:$port"

# The folder: /Copy with 6,000 files of the same 2 KiB, listed with their QuickXorHash.
python3 - "$work" "$origin" <<'PY'
import base64, json, os, sys
work, origin = sys.argv[1:3]
count, size = 6000, 2048

def quick_xor(data):
    acc, mask = 0, (1 << 160) - 1
    for i, b in enumerate(data):
        v = b << ((i * 11) % 160)
        acc ^= (v & mask) | (v >> 160)
    out = bytearray(acc.to_bytes(20, "little"))
    for i, b in enumerate(len(data).to_bytes(8, "little")):
        out[12 + i] ^= b
    return base64.b64encode(bytes(out)).decode()

www = os.path.join(work, "www", "Copy")
pages = os.path.join(work, "pages")
os.makedirs(www, exist_ok=True)
os.makedirs(pages, exist_ok=True)
data_file = os.path.join(work, "www", "data.bin")
if not os.path.exists(data_file):
    with open(data_file, "wb") as f:
        f.write(os.urandom(size))
data = open(data_file, "rb").read()
digest = quick_xor(data)
names = ["f%05d.bin" % i for i in range(count)]
for name in names:
    path = os.path.join(www, name)
    if not os.path.exists(path):
        os.link(data_file, path)

def write_pages(name, items):
    chunks = [items[i:i + 200] for i in range(0, len(items), 200)] or [[]]
    for n, chunk in enumerate(chunks, 1):
        page = {"value": chunk}
        if n < len(chunks):
            page["@odata.nextLink"] = "%s/pages/%s-%d.json" % (origin, name, n + 1)
        with open(os.path.join(pages, "%s-%d.json" % (name, n)), "w") as f:
            json.dump(page, f)

write_pages("root", [{"name": "Copy", "folder": {}}])
write_pages("copy", [{"name": n, "size": size, "file": {"hashes": {"quickXorHash": digest}},
                      "lastModifiedDateTime": "2026-01-01T00:00:00Z"} for n in names])
with open(os.path.join(work, "listing.json"), "w") as f:
    json.dump([{"path": "/Copy/" + n, "name": n, "size": size, "hash": digest} for n in names], f)
PY

start_nginx "$work" "$port" <<LOCATIONS
    default_type application/json;
    location = /token { return 200 '{"access_token":"bench","token_type":"Bearer","expires_in":3600}'; }
    location = /me { return 200 '{"id":"bench","displayName":"Bench","mail":"bench@example.invalid"}'; }
    location = /me/drive/root/children { alias $work/pages/root-1.json; }
    location = "/me/drive/root:/Copy:/children" { alias $work/pages/copy-1.json; }
    location /pages/ { alias $work/pages/; }
    location ~ "^/me/drive/root:/Copy/(?<file>[^/:]+):/content\$" {
      default_type application/octet-stream;
      alias $work/www/Copy/\$file;
    }
LOCATIONS

results="$work/results.txt"
: >"$results"
for _ in $(seq "$runs"); do
  python3 "$root/bench/window/window_bench.py" core "$host" "$origin" "$work" | tee -a "$results"
  for label in old ${BASE_SHELL:+base} new; do
    case $label in old) shell=$old_shell ;; base) shell=$BASE_SHELL ;; new) shell=$new_shell ;; esac
    python3 "$root/bench/window/window_bench.py" window "$label" "$shell" "$origin" "$work" |
      tee -a "$results"
  done
done
python3 - "$results" <<'PY'
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
core = statistics.median(r["copy_core_s"] for r in rows if r["run"] == "core")
summary = {"runs": sum(r["run"] == "core" for r in rows), "core_s": core}
for label in ("old", "base", "new"):
    runs = [r for r in rows if r.get("shell") == label]
    if runs:
        window = statistics.median(r["copy_window_s"] for r in runs)
        summary[label + "_window_s"] = window
        summary[label + "_ratio"] = round(window / core, 2)
        for key in ("page_cpu_s", "shell_cpu_s"):
            values = [r[key] for r in runs]
            summary[label + "_" + key] = statistics.median(values)
            summary[label + "_" + key + "_range"] = [min(values), max(values)]
print(json.dumps(summary))
PY
echo "results in $results"
