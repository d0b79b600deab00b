#!/usr/bin/env python3
"""Times two watch_status scans of one tree through each headless host, interleaved.

A loopback stand-in for Dropbox (token, account and list_folder) lists the files with
their content hashes; the local tree holds the same bytes, so every file is compared by
hash. The first scan of a fresh host hashes every file (cold cache; the files themselves are
in the page cache); the second, with nothing changed, must take every hash from the cache.
With JSONL set, appends {"tool", "case", "m"} lines for bench/lib/medians.py.
Usage: watch_bench.py FILES FILE_SIZE RUNS NAME=CORE_HOST...
"""
import hashlib
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

BLOCK = 4 * 1024 * 1024


def dropbox_hash(data):
    blocks = [hashlib.sha256(data[i:i + BLOCK]).digest() for i in range(0, len(data), BLOCK)]
    return hashlib.sha256(b"".join(blocks)).hexdigest()


def make_tree(root, files, size):
    entries = []
    per_folder = 100
    for n in range(files):
        folder = "d%03d" % (n // per_folder)
        name = "f%05d.bin" % n
        os.makedirs(os.path.join(root, folder), exist_ok=True)
        data = os.urandom(size)
        with open(os.path.join(root, folder, name), "wb") as f:
            f.write(data)
        path = "/Bench/%s/%s" % (folder, name)
        entries.append({".tag": "file", "name": name, "path_display": path, "id": "id:%d" % n,
                        "size": size, "content_hash": dropbox_hash(data),
                        "server_modified": "2024-01-01T00:00:00Z"})
    return entries


def serve(entries):
    listing = json.dumps({"entries": entries, "cursor": "c", "has_more": False}).encode()
    answers = {
        "/oauth2/token": json.dumps({"access_token": "bench", "expires_in": 14400}).encode(),
        "/2/users/get_current_account": json.dumps(
            {"account_id": "a", "email": "bench@example.invalid", "name": {"display_name": "Bench"},
             "root_info": {"root_namespace_id": "1"}}).encode(),
        "/2/files/list_folder": listing,
    }

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            body = answers.get(self.path.split("?")[0])
            self.send_response(200 if body else 404)
            body = body or b"{}"
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def cpu_seconds(pid):
    """User and system CPU time the process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def scan(proc, scan_id, dest):
    """One watch_status through the host: (seconds, CPU seconds, {state: count})."""
    cpu_before = cpu_seconds(proc.pid)
    args = {"remotePath": "/Bench", "dest": dest, "subfolders": True, "scanId": scan_id,
            "quick": False, "skipMetadata": True, "provider": "dropbox"}
    started = time.monotonic()
    proc.stdin.write(json.dumps({"id": scan_id, "cmd": "watch_status", "args": args}) + "\n")
    proc.stdin.flush()
    while True:
        line = proc.stdout.readline()
        if not line:
            sys.exit("host ended early")
        message = json.loads(line)
        if message.get("id") == scan_id:
            break
    elapsed = time.monotonic() - started
    cpu = cpu_seconds(proc.pid) - cpu_before
    if "ok" not in message:
        sys.exit("scan %s failed: %s" % (scan_id, message.get("err")))
    states = {}
    for entry in message["ok"]:
        states[entry["state"]] = states.get(entry["state"], 0) + 1
    return elapsed, cpu, states


def main():
    files = int(sys.argv[1])
    size = int(sys.argv[2])
    runs = int(sys.argv[3])
    hosts = [h.split("=", 1) for h in sys.argv[4:]]
    jsonl = os.environ.get("JSONL")
    with tempfile.TemporaryDirectory() as work:
        dest = os.path.join(work, "dest")
        entries = make_tree(dest, files, size)
        server = serve(entries)
        origin = "http://127.0.0.1:%d" % server.server_address[1]
        for run in range(runs):
            # The hosts take turns at going first.
            for name, host in hosts[run % len(hosts):] + hosts[:run % len(hosts)]:
                proc = subprocess.Popen(
                    [host, "--app-data", os.path.join(work, "app"),
                     "--base", "DROPBOX_API_BASE=%s/2" % origin,
                     "--base", "DROPBOX_TOKEN_URL=%s/oauth2/token" % origin,
                     "--refresh-token", "dropbox=bench-refresh"],
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
                cold, cold_cpu, states = scan(proc, "cold", dest)
                warm, warm_cpu, _ = scan(proc, "warm", dest)
                proc.stdin.close()
                proc.wait()
                print("%s run %d: %s; first (cold cache) %.3f s (CPU %.2f s), second (warm) %.3f s "
                      "(CPU %.2f s), ratio %.2f" % (name, run + 1, states, cold, cold_cpu, warm,
                                                    warm_cpu, cold / warm), flush=True)
                if jsonl:
                    with open(jsonl, "a") as out:
                        for case, seconds, cpu in (("cold", cold, cold_cpu), ("warm", warm, warm_cpu)):
                            out.write(json.dumps({"tool": name, "case": case,
                                                  "m": {"seconds": round(seconds, 3),
                                                        "cpu_seconds": round(cpu, 2)}}) + "\n")
                        out.write(json.dumps({"tool": name, "case": "cold/warm",
                                              "m": {"ratio": round(cold / warm, 3)}}) + "\n")
        server.shutdown()


if __name__ == "__main__":
    main()
