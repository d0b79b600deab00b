#!/usr/bin/env python3
"""Medians of interleaved benchmark runs: reads lines {"tool", "case", "m": {...}} and prints,
per tool and case, the median of every numeric measurement and, for "seconds", the ratio to
the reference tool's median in the same case.
Usage: medians.py <results.jsonl> <reference-tool>"""
import json
import statistics
import sys
from collections import defaultdict

path, reference = sys.argv[1], sys.argv[2]
runs = defaultdict(list)
for line in open(path):
    r = json.loads(line)
    runs[(r["case"], r["tool"])].append(r["m"])


def median(case, tool, key):
    values = [m[key] for m in runs.get((case, tool), []) if isinstance(m.get(key), (int, float))
              and not isinstance(m.get(key), bool)]
    return statistics.median(values) if values else None


for (case, tool) in sorted(runs):
    ms = runs[(case, tool)]
    keys = sorted({k for m in ms for k, v in m.items() if isinstance(v, (int, float)) and not isinstance(v, bool)})
    parts = [f"{k} {median(case, tool, k):g}" for k in keys]
    ref = median(case, reference, "seconds")
    own = median(case, tool, "seconds")
    if ref and own is not None:
        parts.append(f"x {reference} {own / ref:.2f}")
    failed = sum(1 for m in ms if m.get("ok") is False)
    if failed:
        parts.append(f"{failed} of {len(ms)} runs failed")
    print(f"{case:14} {tool:18} n={len(ms)}  " + "  ".join(parts))
