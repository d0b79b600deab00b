#!/usr/bin/env python3
"""Medians of the engine benchmark's runs (results.jsonl from run.sh) and the figures the
engine is held to: wall time and CPU time per GiB against curl's, peak memory, and the
time verification adds. Copies over TLS (cases "tls-...") are set against curl's over TLS
with HTTP/2. Usage: summary.py <results.jsonl> <file-size-bytes> [tls-file-size-bytes]"""
import json
import statistics
import sys
from collections import defaultdict

path, size = sys.argv[1], int(sys.argv[2])
tls_size = int(sys.argv[3]) if len(sys.argv) > 3 else size
runs = defaultdict(list)
for line in open(path):
    r = json.loads(line)
    runs[(r["tool"], r["case"])].append(r["m"])


def median(tool, case, key):
    values = [m[key] for m in runs.get((tool, case), []) if key in m]
    return statistics.median(values) if values else None


for reference in ("single", "tls-h2"):
    if ("curl", reference) in runs:
        print(f"medians of {len(runs[('curl', reference)])} runs; curl -o ({reference}): "
              f"{median('curl', reference, 'seconds')} s")
for (tool, case) in sorted(runs):
    tls = case.startswith("tls-")
    gib = (tls_size if tls else size) / (1024 ** 3)
    curl_wall = median("curl", "tls-h2" if tls else "single", "seconds")
    curl_cpu = median("curl", "tls-h2" if tls else "single", "cpu_seconds")
    wall = median(tool, case, "seconds")
    cpu = median(tool, case, "cpu_seconds")
    peak = median(tool, case, "peak_mib")
    print(f"{tool:15} {case:22} wall {wall:7.2f} s ({wall / curl_wall:.2f} x curl)  "
          f"peak {peak:7.1f} MiB  CPU {cpu / gib:5.2f} s/GiB ({cpu / curl_cpu:.2f} x curl)")
for tool in sorted({t for t, _ in runs if t.startswith("quarlane")}):
    off = median(tool, "c12-16MiB-verify0", "seconds")
    on = median(tool, "c12-16MiB-verify1", "seconds")
    if off and on:
        print(f"{tool}: verification on adds {on - off:.2f} s ({(on - off) / off:.2f} of the copy time)")
    threads = [m["busiest_threads_cpu"] for m in runs.get((tool, "c12-16MiB-verify0"), [])]
    if threads:
        print(f"{tool}: busiest threads' CPU s (16 MiB, verify off), per run: {threads}")
