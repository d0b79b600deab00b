#!/usr/bin/env python3
"""Peak memory of one command over a listed name of MB megabytes.

A loopback stand-in for Dropbox lists one file whose name is MB megabytes long (an answer
holds at most 64 MiB), beside a small one. Each host runs watch_status, then, in a fresh process, sync_dir, over that
listing; the line per host and command gives the process's peak resident memory (VmHWM)
and the command's outcome. Hosts run interleaved, taking turns at going first.
Usage: long_name.py MB RUNS NAME=CORE_HOST...
"""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading


def serve(mb):
    name = "n" * (mb * 1000 * 1000)
    # The name alone, as an answer holds at most 64 MiB: the entry's path is its bare name.
    entries = [{".tag": "file", "name": name, "id": "id:1", "size": 5,
                "server_modified": "2024-01-01T00:00:00Z"},
               {".tag": "file", "name": "ok.txt", "path_display": "/W/ok.txt",
                "path_lower": "/w/ok.txt", "id": "id:2", "size": 2,
                "server_modified": "2024-01-01T00:00:00Z"}]
    answers = {
        "/oauth2/token": json.dumps({"access_token": "bench", "expires_in": 14400}).encode(),
        "/2/users/get_current_account": json.dumps(
            {"account_id": "a", "email": "bench@example.invalid", "name": {"display_name": "B"},
             "root_info": {"root_namespace_id": "1"}}).encode(),
        "/2/files/list_folder": json.dumps(
            {"entries": entries, "cursor": "c", "has_more": False}).encode(),
    }
    del name, entries

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            path = self.path.split("?")[0]
            body = answers.get(path)
            status = 200
            if body is None and path == "/content/2/files/download":
                arg = json.loads(self.headers.get("Dropbox-API-Arg", "{}"))
                if arg.get("path") == "/W/ok.txt":
                    status, body = 206, b"ok"
                    self.send_response(status)
                    self.send_header("Content-Range", "bytes 0-1/2")
                else:
                    status = 409
            if body is None:
                status, body = 409, b'{"error_summary":"path/not_found/"}'
            if status != 206:
                self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def peak_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def run(host, origin, work, cmd, args):
    proc = subprocess.Popen(
        [host, "--app-data", os.path.join(work, "app"),
         "--base", "DROPBOX_API_BASE=%s/2" % origin,
         "--base", "DROPBOX_CONTENT_BASE=%s/content/2" % origin,
         "--base", "DROPBOX_TOKEN_URL=%s/oauth2/token" % origin,
         "--refresh-token", "dropbox=bench-refresh"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    proc.stdin.write(json.dumps({"id": 1, "cmd": cmd, "args": args}) + "\n")
    proc.stdin.flush()
    outcome = None
    while outcome is None:
        line = proc.stdout.readline()
        if not line:
            sys.exit("host ended early")
        message = json.loads(line)
        if message.get("id") == 1:
            outcome = message
    peak = peak_mib(proc.pid)
    proc.stdin.close()
    proc.wait()
    if "ok" in outcome:
        ok = outcome["ok"]
        shown = ok if isinstance(ok, dict) else [e.get("state") for e in ok]
    else:
        shown = outcome.get("err", "")[:100]
    return peak, shown


def main():
    mb, runs = int(sys.argv[1]), int(sys.argv[2])
    hosts = [h.split("=", 1) for h in sys.argv[3:]]
    server = serve(mb)
    origin = "http://127.0.0.1:%d" % server.server_address[1]
    with tempfile.TemporaryDirectory() as work:
        dest = os.path.join(work, "dest")
        os.makedirs(dest)
        scan = {"remotePath": "/W", "dest": dest, "subfolders": True, "scanId": "s",
                "quick": False, "skipMetadata": True, "provider": "dropbox"}
        sync = {"remotePath": "/W", "dest": dest, "subfolders": True, "archive": False,
                "skipMetadata": True, "provider": "dropbox",
                "options": {"connections": 2, "chunk_size": 1048576, "verify": False,
                            "archive_tpl": "{name}-{ver}.{ext}"}}
        for i in range(runs):
            for name, host in hosts[i % len(hosts):] + hosts[:i % len(hosts)]:
                for cmd, args in (("watch_status", scan), ("sync_dir", sync)):
                    peak, shown = run(host, origin, work, cmd, args)
                    print(json.dumps({"tool": name, "case": cmd, "mb": mb,
                                      "peak_mib": round(peak, 1), "outcome": shown}),
                          flush=True)
    server.shutdown()


if __name__ == "__main__":
    main()
