#!/usr/bin/env python3
"""A storm of copies, syncs and cancels through the headless host against a loopback fake
OneDrive whose ranges arrive after short random delays. Each cycle starts a start_copy and
a sync_dir (archive on, existing files replaced), sends cancel_transfers at a random moment
together with a list_local, and after the cancel's answer checks that no file lands any
more (no destination changes after it) and that no partial file is left once the jobs have answered. Prints the counts as
JSON. Usage: cancel_storm.py <core-host> [cycles] [seed]"""
import json
import os
import queue
import random
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HOST = sys.argv[1]
CYCLES = int(sys.argv[2]) if len(sys.argv) > 2 else 200
rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
FILES = {f"f{i}.bin": os.urandom(64 * 1024 + i * 977) for i in range(12)}
delay_rng = random.Random(7)
delay_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):  # the token endpoint
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        body = json.dumps({"access_token": "a", "token_type": "Bearer", "expires_in": 3600})
        self.reply(200, body.encode(), [("Content-Type", "application/json")])

    def do_GET(self):
        if "/children" in self.path:  # the one folder W, for sync_dir
            listed = [{"name": n, "size": len(b), "file": {}} for n, b in FILES.items()]
            self.reply(200, json.dumps({"value": listed}).encode(), [("Content-Type", "application/json")])
            return
        prefix, suffix = "/me/drive/root:/", ":/content"
        name = self.path[len(prefix):-len(suffix)].split("/")[-1]
        first, last = (int(x) for x in self.headers["Range"].split("=")[1].split("-"))
        with delay_lock:
            wait = delay_rng.uniform(0, 0.02)
        time.sleep(wait)
        data = FILES[name]
        body = data[first:last + 1]
        self.reply(206, body, [("Content-Range", f"bytes {first}-{last}/{len(data)}")])


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # dropped ranges close their connections mid-answer


server = Server(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
origin = f"http://127.0.0.1:{server.server_address[1]}"

proc = subprocess.Popen([HOST, "--base", f"GRAPH_BASE={origin}", "--base", f"MICROSOFT_TOKEN_URL={origin}/token",
                         "--refresh-token", "onedrive=r"],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
lines = queue.Queue()
threading.Thread(target=lambda: [lines.put(json.loads(l)) for l in proc.stdout], daemon=True).start()
next_id = 0


def send(cmd, args):
    global next_id
    next_id += 1
    proc.stdin.write(json.dumps({"id": next_id, "cmd": cmd, "args": args}) + "\n")
    proc.stdin.flush()
    return next_id


def names_in(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def partials(folder):
    return [p for root, _, files in os.walk(folder) for p in files if p.endswith(".quarlane-part")]


options = {"connections": 4, "chunk_size": 16 * 1024, "verify": False, "archive_tpl": "_Archive/{name}_{date}"}
work = tempfile.mkdtemp(prefix="quarlane-storm-")
stats = {"cycles": CYCLES, "jobs": 0, "landed_after_cancel": 0, "partials_left": 0,
         "listing_before_cancel": 0, "done_events_after_cancel": 0, "unanswered": 0, "files_done": 0}
for cycle in range(CYCLES):
    copy_dest = os.path.join(work, f"c{cycle % 4}")
    sync_dest = os.path.join(work, f"s{cycle % 4}")
    items = [{"remote_path": "/W/" + n, "id": None, "size": len(b), "content_hash": None,
              "dest_path": os.path.join(copy_dest, n), "archive": True, "replace": True}
             for n, b in FILES.items()]
    copy = send("start_copy", {"provider": "onedrive", "items": items, "options": options})
    sync = send("sync_dir", {"provider": "onedrive", "remotePath": "/W", "dest": sync_dest, "subfolders": False,
                             "archive": True, "skipMetadata": True, "options": options})
    stats["jobs"] += 2
    time.sleep(rng.uniform(0, 0.15))
    cancel = send("cancel_transfers", {})
    listing = send("list_local", {"path": work})
    answered = {}
    done_after_cancel = 0
    cancel_answered = False
    deadline = time.monotonic() + 60
    while len(answered) < 4 and time.monotonic() < deadline:
        try:
            msg = lines.get(timeout=1)
        except queue.Empty:
            continue
        if msg.get("event") == "transfer-progress":
            if msg["payload"]["status"] == "done":
                stats["files_done"] += 1
                if cancel_answered:
                    done_after_cancel += 1
            continue
        if msg.get("id") in (copy, sync, cancel, listing):
            answered[msg["id"]] = msg
            if msg["id"] == listing and cancel not in answered:
                stats["listing_before_cancel"] += 1
            if msg["id"] == cancel:
                cancel_answered = True
                snapshot = {d: {n: os.stat(os.path.join(d, n)).st_mtime_ns for n in names_in(d)
                                if n.endswith(".bin")} for d in (copy_dest, sync_dest)}
    stats["unanswered"] += 4 - len(answered)
    stats["done_events_after_cancel"] += done_after_cancel  # of files renamed before it
    if cancel_answered:
        for d, before in snapshot.items():
            after = {n: os.stat(os.path.join(d, n)).st_mtime_ns for n in names_in(d) if n.endswith(".bin")}
            stats["landed_after_cancel"] += sum(1 for n, t in after.items() if before.get(n) != t)
    stats["partials_left"] += len(partials(copy_dest)) + len(partials(sync_dest))
proc.stdin.close()
proc.wait(timeout=60)
print(json.dumps(stats))
sys.exit(0 if stats["landed_after_cancel"] == 0 and stats["partials_left"] == 0 and stats["unanswered"] == 0 else 1)
