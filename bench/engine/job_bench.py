#!/usr/bin/env python3
"""Copies many files in one job through the headless host's start_copy (OneDrive download
path at <origin>) into <dest-folder>, and prints as JSON the time from the call to its
answer (the session is made before, by a copy of no file), the host's CPU time and peak memory (VmHWM), the number of events, and whether
every file ended "done" with no file failed.
Usage: job_bench.py <core-host> <origin> <dest-folder> <connections> <chunk> <size> <name-list-file>
(the list file holds one remote name a line; each is copied to <dest-folder>/<name>)."""
import json
import os
import subprocess
import sys
import time

host, origin, dest, connections, chunk, size, names_file = sys.argv[1:8]
with open(names_file) as f:
    names = [line.strip() for line in f if line.strip()]
proc = subprocess.Popen([host, "--base", f"GRAPH_BASE={origin}", "--base", f"MICROSOFT_TOKEN_URL={origin}/token",
                         "--refresh-token", "onedrive=bench"],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
items = [{"remote_path": "/" + n, "id": None, "size": int(size), "content_hash": None,
          "dest_path": os.path.join(dest, n), "archive": False} for n in names]
call = {"id": 1, "cmd": "start_copy", "args": {
    "provider": "onedrive", "items": items,
    "options": {"connections": int(connections), "chunk_size": int(chunk), "verify": False,
                "archive_tpl": "_Archive/{name}_{date}"}}}


def cpu_seconds(stat_path):
    """User plus system time of a process from its stat file."""
    with open(stat_path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# The session (its token request) is made first, off the clock: in the application the user
# has browsed the folder, and so signed in, before copying from it.
warm = {"id": 0, "cmd": "start_copy", "args": {**call["args"], "items": []}}
proc.stdin.write(json.dumps(warm) + "\n")
proc.stdin.flush()
for line in proc.stdout:
    if not line.startswith('{"event"') and json.loads(line).get("id") == 0:
        break

text = json.dumps(call) + "\n"
cpu_before = cpu_seconds(f"/proc/{proc.pid}/stat")
start = time.monotonic()
proc.stdin.write(text)
proc.stdin.flush()
events = 0
done = set()
# Events are read as lines and decoded only when they end a file, so that the reader keeps
# up with the host (a full pipe would stall the host's event writes).
for line in proc.stdout:
    if line.startswith('{"event"'):
        events += 1
        if '"status":"done"' in line:
            done.add(json.loads(line)["payload"]["remote_path"])
        continue
    msg = json.loads(line)
    if msg.get("id") == 1:
        elapsed = time.monotonic() - start
        with open(f"/proc/{proc.pid}/status") as status:
            hwm = next(int(l.split()[1]) for l in status if l.startswith("VmHWM:"))
        cpu = cpu_seconds(f"/proc/{proc.pid}/stat") - cpu_before
        break
proc.stdin.close()
proc.wait()
ok = msg.get("ok") == 0 and len(done) == len(names)
print(json.dumps({"seconds": round(elapsed, 3), "peak_mib": round(hwm / 1024, 1), "cpu_seconds": round(cpu, 2),
                  "events": events, "ok": bool(ok)}))
sys.exit(0 if ok else 1)
