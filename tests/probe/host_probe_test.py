#!/usr/bin/env python3
"""probe_media end to end through the headless host: several probes at once, a FIFO named
like a movie answered without blocking, a missing file resolved (not rejected), a JPEG
with a stray byte between segments that is intact, a small TIFF in a 600 MiB file (a
sparse tail) checked like any other, durations written in plain digits, and the two
argument rejections. Usage: host_probe_test.py <core-host>"""
import json
import os
import struct
import subprocess
import sys
import tempfile

HOST = sys.argv[1]
CONVERT = "/usr/bin/convert"  # ImageMagick, installed by scripts/install-deps.sh
NO_MOOV = "no moov atom \u2014 file is incomplete (interrupted upload/download)"


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def movie(timescale, duration):
    """An MP4 whose movie header alone gives the duration."""
    mvhd = bytes(12) + struct.pack(">II", timescale, duration) + bytes(80)
    return box(b"ftyp", b"isom" + bytes(4)) + box(b"moov", box(b"mvhd", mvhd)) + box(b"mdat", bytes(8))


def image(container, width, height):
    return {"kind": "image", "container": container, "checked": True, "ok": True, "issues": [],
            "duration_secs": None, "video": None,
            "image": {"width": width, "height": height, "bit_depth": 8, "color": "RGB", "alpha": False}}


def video(duration):
    return {"kind": "video", "container": "MP4", "checked": True, "ok": True, "issues": [],
            "duration_secs": duration, "video": None, "image": None}

with tempfile.TemporaryDirectory() as folder:
    def path(name):
        return os.path.join(folder, name)

    with open(path("settings.json"), "w") as f:
        f.write("{}")
    with open(path("empty.mp4"), "wb"):
        pass
    os.mkfifo(path("pipe.mp4"))
    os.mkfifo(path("pipe.bin"))
    subprocess.run([CONVERT, "-size", "16x8", "gradient:red-blue", path("whole.jpg")], check=True)
    with open(path("whole.jpg"), "rb") as f:
        jpeg = f.read()
    at = jpeg.index(b"\xff\xdb")  # the quantisation table's marker
    with open(path("stray.jpg"), "wb") as f:
        f.write(jpeg[:at] + b"\x00" + jpeg[at:])
    subprocess.run([CONVERT, "-size", "5x3", "xc:red", "-type", "TrueColor", "-depth", "8", path("big.tif")], check=True)
    os.truncate(path("big.tif"), 600 << 20)
    for name, timescale, duration in (("long.mp4", 1, 100000), ("short.mp4", 10000, 1)):
        with open(path(name), "wb") as f:
            f.write(movie(timescale, duration))

    calls = [
        ({"path": path("settings.json")}, ("ok", {"kind": "other", "container": "JSON", "checked": False,
                                                  "ok": True, "issues": [], "duration_secs": None,
                                                  "video": None, "image": None})),
        ({"path": path("empty.mp4")}, ("ok", {"kind": "video", "container": "MP4", "checked": True, "ok": False,
                                              "issues": [NO_MOOV], "duration_secs": None, "video": None,
                                              "image": None})),
        ({"path": path("pipe.mp4")}, ("ok", {"kind": "video", "container": "MP4", "checked": True, "ok": False,
                                             "issues": ["cannot open file: not a regular file"],
                                             "duration_secs": None, "video": None, "image": None})),
        ({"path": path("pipe.bin")}, ("ok", {"kind": "other", "container": "BIN", "checked": False, "ok": True,
                                             "issues": [], "duration_secs": None, "video": None,
                                             "image": None})),
        ({"path": path("gone.png")}, ("ok", {"kind": "image", "container": "PNG", "checked": True, "ok": False,
                                             "issues": ["cannot open image: No such file or directory (os error 2)"],
                                             "duration_secs": None, "video": None, "image": None})),
        ({"path": path("stray.jpg")}, ("ok", image("JPEG", 16, 8))),
        ({"path": path("big.tif")}, ("ok", image("TIFF", 5, 3))),
        ({"path": path("long.mp4")}, ("ok", video(100000.0))),
        ({"path": path("short.mp4")}, ("ok", video(0.0001))),
        ({}, ("err", "invalid args `path` for command `probe_media`: "
                     "command probe_media missing required key path")),
        ({"path": 7}, ("err", "invalid args `path` for command `probe_media`: "
                              "invalid type: integer `7`, expected a string")),
    ]
    lines = "".join(json.dumps({"id": i, "cmd": "probe_media", "args": a}) + "\n"
                    for i, (a, _) in enumerate(calls))
    done = subprocess.run([HOST], input=lines, capture_output=True, text=True, timeout=60)
    answers, lines_by_id = {}, {}
    for line in done.stdout.splitlines():
        message = json.loads(line)
        if "id" in message:
            answers[message["id"]] = message
            lines_by_id[message["id"]] = line

failures = []
for i, (args, (side, value)) in enumerate(calls):
    got = answers.get(i)
    if got is None or got.get(side) != value:
        failures.append(f"call {args}: expected {side} {value!r}, got {got!r}")
# The numbers as written, not only as read back.
for i, (args, _) in enumerate(calls):
    for name, text in (("long.mp4", '"duration_secs":100000.0,'), ("short.mp4", '"duration_secs":0.0001,')):
        if str(args.get("path", "")).endswith(name) and text not in lines_by_id.get(i, ""):
            failures.append(f"{name}: expected {text} in {lines_by_id.get(i)!r}")
if done.returncode != 0:
    failures.append(f"host exited with {done.returncode}: {done.stderr}")
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
