#!/usr/bin/env python3
"""Resident memory of one headless host over repeated large commands.

Prints one JSON line per case ({"tool", "case", "m"}) for bench/lib/medians.py:
"list_local" (CALLS listings of a folder of COUNT empty files) and "watch_status" (SCANS
scans of a WATCH_FILES-file tree, every file compared by hash, the first scan hashing); a
count of 0 calls or scans leaves its case out.
Usage: memory_bench.py NAME CORE_HOST WORK COUNT CALLS WATCH_FILES SCANS
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "watch"))
import watch_bench  # noqa: E402  (the Dropbox stand-in and its tree)


def resident_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def make_folder(folder, count):
    os.makedirs(folder, exist_ok=True)
    if len(os.listdir(folder)) == count:
        return
    for n in range(count):
        open(os.path.join(folder, "file-%06d.txt" % n), "w").close()


class Host:
    def __init__(self, path, args):
        self.proc = subprocess.Popen([path] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)
        self.next_id = 0

    def call(self, cmd, args):
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd, "args": args}) + "\n")
        self.proc.stdin.flush()
        while True:
            line = self.proc.stdout.readline()
            if not line:
                sys.exit("host ended early")
            message = json.loads(line)
            if message.get("id") == self.next_id:
                if "ok" not in message:
                    sys.exit("%s failed: %s" % (cmd, message.get("err")))
                return message["ok"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def measure(host, calls, call):
    started = time.monotonic()
    figures = []
    for _ in range(calls):
        call()
        # What the idle host keeps: the memory of a large answer is handed back just after it.
        time.sleep(0.3)
        figures.append(resident_mib(host.proc.pid))
    return {"first_mib": round(figures[0], 1), "last_mib": round(figures[-1], 1),
            "max_mib": round(max(figures), 1), "last_to_first": round(figures[-1] / figures[0], 2),
            "seconds": round(time.monotonic() - started, 3),
            "each_mib": [round(f, 1) for f in figures]}


def main():
    name, host_path, work = sys.argv[1], sys.argv[2], sys.argv[3]
    count, calls, watch_files, scans = (int(a) for a in sys.argv[4:8])
    if calls > 0:
        folder = os.path.join(work, "folder-%d" % count)
        make_folder(folder, count)
        host = Host(host_path, ["--app-data", os.path.join(work, "app")])
        m = measure(host, calls, lambda: host.call("list_local", {"path": folder}))
        host.close()
        print(json.dumps({"tool": name, "case": "list_local", "m": m}), flush=True)
    if scans == 0:
        return

    tree = os.path.join(work, "tree-%d" % watch_files)
    entries_file = tree + ".json"
    if not os.path.exists(entries_file):
        entries = watch_bench.make_tree(tree, watch_files, 4096)
        with open(entries_file, "w") as f:
            json.dump(entries, f)
    with open(entries_file) as f:
        entries = json.load(f)
    server = watch_bench.serve(entries)
    origin = "http://127.0.0.1:%d" % server.server_address[1]
    host = Host(host_path, ["--app-data", os.path.join(work, "app"),
                            "--base", "DROPBOX_API_BASE=%s/2" % origin,
                            "--base", "DROPBOX_TOKEN_URL=%s/oauth2/token" % origin,
                            "--refresh-token", "dropbox=bench-refresh"])
    args = {"remotePath": "/Bench", "dest": tree, "subfolders": True, "scanId": "s",
            "quick": False, "skipMetadata": True, "provider": "dropbox"}
    m = measure(host, scans, lambda: host.call("watch_status", args))
    host.close()
    server.shutdown()
    print(json.dumps({"tool": name, "case": "watch_status", "m": m}), flush=True)


if __name__ == "__main__":
    main()
