#!/usr/bin/env python3
"""Times two watch_status scans of one 10,000-file tree through the headless host.

A loopback stand-in for Dropbox (token, account and list_folder) lists the files with
their content hashes; the local tree holds the same bytes, so every file is compared by
hash. The first scan hashes every file; the second, with nothing changed, must take every
hash from the cache. Usage: watch_bench.py CORE_HOST [FILES] [FILE_SIZE]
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


def main():
    host = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 16 * 1024
    with tempfile.TemporaryDirectory() as work:
        dest = os.path.join(work, "dest")
        entries = make_tree(dest, files, size)
        server = serve(entries)
        origin = "http://127.0.0.1:%d" % server.server_address[1]
        proc = subprocess.Popen(
            [host, "--app-data", os.path.join(work, "app"),
             "--base", "DROPBOX_API_BASE=%s/2" % origin,
             "--base", "DROPBOX_TOKEN_URL=%s/oauth2/token" % origin,
             "--refresh-token", "dropbox=bench-refresh"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        results = []
        for scan in (1, 2):
            args = {"remotePath": "/Bench", "dest": dest, "subfolders": True, "scanId": "s%d" % scan,
                    "quick": False, "skipMetadata": True, "provider": "dropbox"}
            started = time.monotonic()
            proc.stdin.write(json.dumps({"id": scan, "cmd": "watch_status", "args": args}) + "\n")
            proc.stdin.flush()
            while True:
                line = proc.stdout.readline()
                if not line:
                    sys.exit("host ended early")
                message = json.loads(line)
                if message.get("id") == scan:
                    break
            elapsed = time.monotonic() - started
            if "ok" not in message:
                sys.exit("scan %d failed: %s" % (scan, message.get("err")))
            states = {}
            for entry in message["ok"]:
                states[entry["state"]] = states.get(entry["state"], 0) + 1
            results.append(elapsed)
            print("scan %d: %d files, %s, %.3f s" % (scan, len(message["ok"]), states, elapsed))
        proc.stdin.close()
        proc.wait()
        server.shutdown()
        print("files %d x %d bytes; first %.3f s, second %.3f s" % (files, size, results[0], results[1]))


if __name__ == "__main__":
    main()
