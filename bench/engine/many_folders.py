#!/usr/bin/env python3
"""A copy job over many folders under a descriptor limit: start_copy of one file into each of
FOLDERS folders (each file's own folder is its chosen folder), the host started with a soft
and hard limit of LIMIT open descriptors, and the host's open descriptors sampled from /proc
while the job runs. Empty files need no request, so a token endpoint is the whole server;
every 100th file has a few bytes, asked for from the same loopback server. Prints as JSON the
time from the call to its answer, the failed count, the peak descriptors seen and the first
error texts. Usage: many_folders.py <core-host> [FOLDERS=25000] [LIMIT=1024] [work-folder]"""
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

host = sys.argv[1]
folders = int(sys.argv[2]) if len(sys.argv) > 2 else 25000
limit = int(sys.argv[3]) if len(sys.argv) > 3 else 1024
work = sys.argv[4] if len(sys.argv) > 4 else tempfile.mkdtemp(prefix="quarlane-many-folders-")
BYTES = b"bytes"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):  # the Microsoft token endpoint
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        body = json.dumps({"access_token": "bench", "token_type": "Bearer", "expires_in": 3600}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):  # every file of bytes holds BYTES
        first, last = (int(x) for x in self.headers["Range"].split("=")[1].split("-"))
        body = BYTES[first:last + 1]
        self.send_response(206)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Content-Range", f"bytes {first}-{last}/{len(BYTES)}")
        self.end_headers()
        self.wfile.write(body)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
origin = f"http://127.0.0.1:{server.server_address[1]}"
out = os.path.join(work, "out")
shutil.rmtree(out, ignore_errors=True)
os.makedirs(out)


def limited():
    resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))


proc = subprocess.Popen([host, "--base", f"GRAPH_BASE={origin}", "--base", f"MICROSOFT_TOKEN_URL={origin}/token",
                         "--refresh-token", "onedrive=bench"],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                        preexec_fn=limited)
items = [{"remote_path": f"/f{i}.bin", "id": None, "size": len(BYTES) if i % 100 == 0 else 0,
          "content_hash": None, "dest_path": os.path.join(out, f"d{i}", f"f{i}.bin"), "archive": False,
          "replace": False} for i in range(folders)]
options = {"connections": 2, "chunk_size": 16 * 1024 * 1024, "verify": False, "archive_tpl": "_Archive/{name}_{date}"}

peak, sampling = 0, threading.Event()


def sample():
    global peak
    fd_dir = f"/proc/{proc.pid}/fd"
    while not sampling.is_set():
        try:
            peak = max(peak, len(os.listdir(fd_dir)))
        except OSError:
            return


sampler = threading.Thread(target=sample, daemon=True)
sampler.start()
start = time.monotonic()
proc.stdin.write(json.dumps({"id": 1, "cmd": "start_copy",
                             "args": {"provider": "onedrive", "items": items, "options": options}}) + "\n")
proc.stdin.flush()
errors = []
answer = None
for line in proc.stdout:
    if line.startswith('{"event"'):
        if '"status":"error"' in line and len(errors) < 3:
            errors.append(json.loads(line)["payload"]["message"])
        continue
    msg = json.loads(line)
    if msg.get("id") == 1:
        answer = msg
        break
seconds = time.monotonic() - start
sampling.set()
sampler.join()
proc.stdin.close()
proc.wait(timeout=60)
landed = sum(1 for i in range(folders) if os.path.exists(os.path.join(out, f"d{i}", f"f{i}.bin")))
shutil.rmtree(out, ignore_errors=True)
print(json.dumps({"folders": folders, "limit": limit, "seconds": round(seconds, 2),
                  "failed": answer.get("ok") if answer else None, "landed": landed, "peak_descriptors": peak,
                  "first_errors": errors}))
