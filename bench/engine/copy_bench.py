#!/usr/bin/env python3
"""Copies one file through the headless host's start_copy (OneDrive download path on a
loopback nginx) and prints the wall time, the host's peak memory (VmHWM), its CPU time and
the CPU time of its busiest threads (to see whether one thread limits the copy).
Usage: copy_bench.py <core-host> <origin> <remote-name> <size> <dest> <connections> <chunk> <verify 0|1> [hash]
                     [-- host flags...]"""
import glob
import json
import os
import subprocess
import sys
import time

args = sys.argv[1:]
host_flags = args[args.index("--") + 1:] if "--" in args else []
args = args[:args.index("--")] if "--" in args else args
host, origin, name, size, dest, connections, chunk, verify = args[0:8]
content_hash = args[8] if len(args) > 8 and args[8] else None
proc = subprocess.Popen([host, "--base", f"GRAPH_BASE={origin}", "--base", f"MICROSOFT_TOKEN_URL={origin}/token",
                         "--refresh-token", "onedrive=bench", *host_flags],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
call = {"id": 1, "cmd": "start_copy", "args": {
    "provider": "onedrive",
    "items": [{"remote_path": "/" + name, "id": None, "size": int(size), "content_hash": content_hash,
               "dest_path": dest, "archive": False}],
    "options": {"connections": int(connections), "chunk_size": int(chunk), "verify": verify == "1",
                "archive_tpl": "_Archive/{name}_{date}"}}}
def cpu_seconds(stat_path):
    """User plus system time of a process or thread from its stat file."""
    with open(stat_path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


start = time.monotonic()
proc.stdin.write(json.dumps(call) + "\n")
proc.stdin.flush()
last = None
for line in proc.stdout:
    msg = json.loads(line)
    if "event" in msg:
        last = msg["payload"]
    elif msg.get("id") == 1:
        elapsed = time.monotonic() - start
        with open(f"/proc/{proc.pid}/status") as status:
            hwm = next(int(l.split()[1]) for l in status if l.startswith("VmHWM:"))
        threads = sorted((cpu_seconds(path) for path in glob.glob(f"/proc/{proc.pid}/task/*/stat")), reverse=True)
        cpu = cpu_seconds(f"/proc/{proc.pid}/stat")
        break
proc.stdin.close()
proc.wait()
ok = msg.get("ok") == 0 and last and last["status"] == "done"
print(json.dumps({"seconds": round(elapsed, 3), "peak_mib": round(hwm / 1024, 1), "cpu_seconds": round(cpu, 2),
                  "busiest_threads_cpu": [round(t, 2) for t in threads[:4]], "ok": bool(ok),
                  "checksum": last and last["checksum"], "answer": msg}))
sys.exit(0 if ok else 1)
