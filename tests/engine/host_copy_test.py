#!/usr/bin/env python3
"""start_copy end to end through the headless host, against a loopback fake OneDrive:
the exact event sequence, a hash mismatch, the limits, cancellation mid-job, the archive
of replaced files and the refused destinations. The fake holds ranges at gates that the
test opens when the host has reached the state it checks, so no outcome rests on timing.
Usage: host_copy_test.py <core-host>"""
import base64
import json
import os
import queue
import resource
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HOST = sys.argv[1]
failures = []


def quickxor(data: bytes) -> str:
    """QuickXorHash from its definition: bit k of byte i flips bit (11*i + k) mod 160."""
    cell = 0
    for i, byte in enumerate(data):
        shifted = byte << ((11 * i) % 160)
        cell ^= (shifted | (shifted >> 160)) & ((1 << 160) - 1)
    raw = bytearray(cell.to_bytes(20, "little"))
    for j, b in enumerate(len(data).to_bytes(8, "little")):
        raw[12 + j] ^= b
    return base64.b64encode(bytes(raw)).decode()


class Drive:
    """Files by name, the gate each range waits at, and the requests seen.

    `gate(name, first)` answers a threading.Event the range waits for before it is answered,
    or None to answer at once; `on_arrival(name, first)` runs when a range request comes in."""

    def __init__(self):
        self.files = {}
        self.gate = lambda name, first: None
        self.on_arrival = lambda name, first: None
        self.lock = threading.Lock()
        self.in_flight = 0
        self.max_in_flight = 0
        self.requests = []
        self.ignores_range = set()  # names answered 200 with the whole file past byte 0
        self.busy = set()  # names whose ranges are answered 429 with "Retry-After: 30" once
        self.refused = set()  # (name, first) of the ranges answered 429
        self.on_refused = lambda name, first: None


drive = Drive()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):  # the Microsoft token endpoint
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        body = json.dumps({"access_token": "access-1", "token_type": "Bearer", "expires_in": 3600}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        prefix, suffix = "/me/drive/root:/", ":/content"
        name = self.path[len(prefix):-len(suffix)] if self.path.startswith(prefix) else None
        first, last = (int(x) for x in self.headers["Range"].split("=")[1].split("-"))
        with drive.lock:
            drive.in_flight += 1
            drive.max_in_flight = max(drive.max_in_flight, drive.in_flight)
            drive.requests.append((name, first))
        try:
            drive.on_arrival(name, first)
            if name in drive.busy and (name, first) not in drive.refused:
                drive.refused.add((name, first))
                self.send_response(429)
                self.send_header("Retry-After", "30")
                self.send_header("Content-Length", "0")
                self.end_headers()
                self.wfile.flush()
                drive.on_refused(name, first)
                return
            gate = drive.gate(name, first)
            if gate is not None:
                gate.wait()
            if name not in drive.files:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if name in drive.ignores_range and first > 0:
                body = drive.files[name]
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            body = memoryview(drive.files[name])[first:last + 1]
            self.send_response(206)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Content-Range", f"bytes {first}-{last}/{len(drive.files[name])}")
            self.end_headers()
            self.wfile.write(body)
        finally:
            with drive.lock:
                drive.in_flight -= 1


class Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # abandoned ranges close their connections mid-answer


server = Server(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
origin = f"http://127.0.0.1:{server.server_address[1]}"


class Host:
    """One host process; a reader thread hands its output lines over one at a time. With
    `descriptors`, the host may hold no more descriptors than that (soft and hard limit)."""

    def __init__(self, descriptors=None):
        def limit():
            if descriptors is not None:
                resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))

        self.proc = subprocess.Popen(
            [HOST, "--base", f"GRAPH_BASE={origin}", "--base", f"MICROSOFT_TOKEN_URL={origin}/token",
             "--refresh-token", "onedrive=refresh-1"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
            preexec_fn=limit)
        self.next_id = 0
        self.lines = queue.Queue()
        self.answers = {}  # answers that came while another call was awaited
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))
        self.lines.put(None)

    def send(self, cmd, args):
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd, "args": args}) + "\n")
        self.proc.stdin.flush()
        return self.next_id

    def until_answer(self, call_id, on_event=None, on_answer=None, bound=None):
        """Events (payload texts, as emitted) until the call answers; then the answer.
        Answers of other calls go to `on_answer` and are kept for a later wait. With `bound`
        (seconds), no answer by then gives None instead of waiting on."""
        events = []
        if call_id in self.answers:
            return events, self.answers.pop(call_id)
        deadline = None if bound is None else time.monotonic() + bound
        while True:
            try:
                msg = self.lines.get(timeout=None if deadline is None else max(0, deadline - time.monotonic()))
            except queue.Empty:
                return events, None
            if msg is None:
                raise RuntimeError("host ended without answering")
            if msg.get("event") == "transfer-progress":
                text = json.dumps(msg["payload"], separators=(",", ":"), ensure_ascii=False)
                events.append(text)
                if on_event:
                    on_event(msg["payload"])
            elif msg.get("id") == call_id:
                return events, msg
            elif "id" in msg:
                self.answers[msg["id"]] = msg
                if on_answer:
                    on_answer(msg)

    def peak_memory_kib(self):
        """The host's high-water mark of resident memory so far (VmHWM)."""
        with open(f"/proc/{self.proc.pid}/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


def check(name, condition, detail=""):
    print(("ok: " if condition else "FAIL: ") + name + ("" if condition else f"\n  {detail}"))
    if not condition:
        failures.append(name)


def event(path, transferred, total, status, checksum, message=None):
    return json.dumps({"remote_path": path, "transferred": transferred, "total": total, "status": status,
                       "checksum": checksum, "message": message}, separators=(",", ":"), ensure_ascii=False)


def partials(folder):
    return [os.path.join(r, f) for r, _, fs in os.walk(folder) for f in fs if f.endswith(".quarlane-part")]


def copy_args(items, connections, chunk, verify, tpl="_Archive/{name}_{date}", provider="onedrive"):
    return {"items": items, "provider": provider,
            "options": {"connections": connections, "chunk_size": chunk, "verify": verify, "archive_tpl": tpl}}


def start_copy(host, items, connections, chunk, verify, tpl="_Archive/{name}_{date}", on_event=None,
               on_answer=None):
    call = host.send("start_copy", copy_args(items, connections, chunk, verify, tpl))
    return host.until_answer(call, on_event, on_answer)


def item(name, size, dest, content_hash=None, archive=False, replace=False):
    return {"remote_path": "/" + name, "id": None, "size": size, "content_hash": content_hash,
            "dest_path": os.path.join(dest, name), "archive": archive, "replace": replace}


def until_event(host, wanted):
    """Reads the host's lines until a progress event that `wanted` accepts."""
    while True:
        msg = host.lines.get(timeout=60)
        if msg is None:
            raise RuntimeError("host ended before the awaited event")
        if msg.get("event") == "transfer-progress" and wanted(msg["payload"]):
            return


def no_gates():
    drive.gate = lambda name, first: None
    drive.on_arrival = lambda name, first: None
    drive.on_refused = lambda name, first: None


with tempfile.TemporaryDirectory() as out:
    host = Host()

    # A 10-byte file, chunk 4, two connections, verification on. Each range after the first
    # is held until the bytes before it have been reported written, so they finish in order.
    drive.files["ten.bin"] = b"0123456789"
    written = {n: threading.Event() for n in (4, 8)}
    drive.gate = lambda name, first: written.get(first)

    def note_written(payload):
        if payload["status"] == "downloading" and payload["transferred"] in written:
            written[payload["transferred"]].set()

    events, answer = start_copy(host, [item("ten.bin", 10, out, quickxor(b"0123456789"))], 2, 4, True,
                                on_event=note_written)
    expected = [event("/ten.bin", 0, 10, "queued", "idle"), event("/ten.bin", 0, 10, "downloading", "idle"),
                event("/ten.bin", 4, 10, "downloading", "idle"), event("/ten.bin", 8, 10, "downloading", "idle"),
                event("/ten.bin", 10, 10, "downloading", "idle"), event("/ten.bin", 10, 10, "verifying", "verifying"),
                event("/ten.bin", 10, 10, "done", "verified")]
    check("a 10-byte file sends the exact event sequence", events == expected, "\n  ".join(events))
    check("the copy answers with 0 failed files", answer.get("ok") == 0, answer)
    check("the file is in place", open(os.path.join(out, "ten.bin"), "rb").read() == b"0123456789")
    no_gates()

    # A hash mismatch: "mismatch" then the error; the old destination stays as it was.
    with open(os.path.join(out, "ten.bin"), "wb") as f:
        f.write(b"old")
    events, answer = start_copy(host, [item("ten.bin", 10, out, quickxor(b"other"), replace=True)], 2, 4,
                                True)
    check("a hash mismatch sends the mismatch event, then the error",
          events[-2:] == [event("/ten.bin", 10, 10, "error", "mismatch", "content hash mismatch"),
                          event("/ten.bin", 0, 10, "error", "idle",
                                "provider API error: content hash mismatch for /ten.bin")], "\n  ".join(events))
    check("a mismatch counts as failed", answer.get("ok") == 1, answer)
    check("a mismatch leaves the old destination and no partial file",
          open(os.path.join(out, "ten.bin"), "rb").read() == b"old" and not partials(out), partials(out))

    # Limits: five files of eight ranges each, eight connections. Every range is held until
    # 12 are in flight and three files have started, so both limits are reached.
    for i in range(5):
        drive.files[f"f{i}.bin"] = bytes([65 + i]) * 64
    drive.max_in_flight = 0
    started, full = set(), threading.Event()

    def open_when_full():
        with drive.lock:
            if drive.max_in_flight >= 12 and len(started) >= 3:
                full.set()

    def note_started(payload):
        if payload["status"] == "downloading":
            with drive.lock:
                started.add(payload["remote_path"])
            open_when_full()

    drive.on_arrival = lambda name, first: open_when_full()
    drive.gate = lambda name, first: full
    events, answer = start_copy(host, [item(f"f{i}.bin", 64, out) for i in range(5)], 8, 8, False,
                                on_event=note_started)
    active, most = set(), 0
    for e in map(json.loads, events):
        if e["status"] == "downloading":
            active.add(e["remote_path"])
        if e["status"] in ("done", "error"):
            active.discard(e["remote_path"])
        most = max(most, len(active))
    check("12 requests in flight at most, and reached", drive.max_in_flight == 12, drive.max_in_flight)
    check("3 files at once at most, and reached", most == 3, most)
    check("every file arrives", answer.get("ok") == 0 and all(
        open(os.path.join(out, f"f{i}.bin"), "rb").read() == bytes([65 + i]) * 64 for i in range(5)), answer)
    no_gates()

    # Cancellation mid-job: the first range of c0 answers; a cancel is sent once it is
    # written; every other range is held until the cancel has been answered.
    for i in range(5):
        drive.files[f"c{i}.bin"] = b"x" * 40
    cancel_call, cancel_answered = [], threading.Event()
    drive.gate = lambda name, first: None if (name, first) == ("c0.bin", 0) else cancel_answered

    def cancel_on_first_range(payload):
        if payload["status"] == "downloading" and payload["transferred"] > 0 and not cancel_call:
            cancel_call.append(host.send("cancel_transfers", {}))

    def note_cancel_answer(msg):
        if cancel_call and msg.get("id") == cancel_call[0]:
            cancel_answered.set()

    events, answer = start_copy(host, [item(f"c{i}.bin", 40, out) for i in range(5)], 2, 4, False,
                                on_event=cancel_on_first_range, on_answer=note_cancel_answer)
    started = {json.loads(e)["remote_path"] for e in events if json.loads(e)["status"] == "downloading"}
    check("after a cancel the job answers 0 failed", answer.get("ok") == 0, answer)
    check("files not yet started end silently", not {"/c3.bin", "/c4.bin"} & started, started)
    check("no error or done event after the cancel",
          not any(json.loads(e)["status"] in ("error", "done") for e in events), events)
    check("no partial file remains", not partials(out), partials(out))
    check("no cancelled file reaches its destination",
          not any(os.path.exists(os.path.join(out, f"c{i}.bin")) for i in range(5)))
    no_gates()

    # A start_copy without a session is rejected before anything happens: no "queued", and
    # a job cancelled before it, held by the fake, stays cancelled.
    drive.files["held.bin"] = b"held!!!!"
    held_arrived, release_held = threading.Event(), threading.Event()
    drive.on_arrival = lambda name, first: held_arrived.set() if name == "held.bin" else None
    drive.gate = lambda name, first: release_held if name == "held.bin" else None
    held_call = host.send("start_copy", copy_args([item("held.bin", 8, out)], 1, 4, False))
    held_arrived.wait()
    _, cancel_answer = host.until_answer(host.send("cancel_transfers", {}))
    rejected_events, rejected = host.until_answer(
        host.send("start_copy", copy_args([item("other.bin", 8, out)], 1, 4, False, provider="dropbox")))
    release_held.set()
    held_events, held_answer = host.until_answer(held_call)
    check("start_copy without a session rejects with the session's text",
          rejected.get("err") == "not authenticated", rejected)
    check("a rejected start_copy sends no event",
          not any(json.loads(e)["remote_path"] == "/other.bin" for e in rejected_events + held_events),
          rejected_events + held_events)
    check("a rejected start_copy never resumes a cancelled job",
          held_answer.get("ok") == 0 and not os.path.exists(os.path.join(out, "held.bin"))
          and not any(json.loads(e)["status"] in ("done", "error") for e in rejected_events + held_events),
          (held_answer, rejected_events + held_events))
    no_gates()

    # A cancel stops the jobs running at that moment, and only those: a copy started right
    # after it runs as usual and never lets the cancelled job go on. The cancelled job's
    # ranges are held until the second copy has answered.
    for i in range(4):
        drive.files[f"k{i}.bin"] = b"k" * 40
    drive.files["tiny.bin"] = b"fourteen bytes"
    k_arrived, release_k = threading.Event(), threading.Event()
    drive.on_arrival = lambda name, first: k_arrived.set() if (name or "").startswith("k") else None
    drive.gate = lambda name, first: release_k if (name or "").startswith("k") else None
    k_call = host.send("start_copy", copy_args([item(f"k{i}.bin", 40, out) for i in range(4)], 2, 4, False))
    k_arrived.wait()
    cancel_events, _ = host.until_answer(host.send("cancel_transfers", {}))
    tiny_events, tiny_answer = host.until_answer(
        host.send("start_copy", copy_args([item("tiny.bin", 14, out)], 1, 16, False)))
    release_k.set()
    k_events, k_answer = host.until_answer(k_call)
    k_seen = [json.loads(e) for e in cancel_events + tiny_events + k_events if json.loads(e)["remote_path"] != "/tiny.bin"]
    check("a copy started right after a cancel runs as usual",
          tiny_answer.get("ok") == 0 and open(os.path.join(out, "tiny.bin"), "rb").read() == b"fourteen bytes",
          tiny_answer)
    check("a later copy does not undo the cancel: no file of the cancelled job lands",
          k_answer.get("ok") == 0 and not any(os.path.exists(os.path.join(out, f"k{i}.bin")) for i in range(4))
          and not any(e["status"] in ("done", "error") for e in k_seen) and not partials(out),
          (k_answer, sorted({(e["remote_path"], e["status"]) for e in k_seen}), partials(out)))
    check("no file of the cancelled job starts after the cancel",
          not any(e["remote_path"] == "/k3.bin" and e["status"] == "downloading" for e in k_seen),
          sorted({(e["remote_path"], e["status"]) for e in k_seen}))
    no_gates()

    # A cancel drops the job's requests in flight and its retry waits: a job whose server
    # never answers and one waiting out "Retry-After: 30" both answer while the server still
    # holds every request (the bound only keeps a fault from hanging the test).
    drive.files["stall.bin"] = b"s" * 40
    drive.files["busy.bin"] = b"b" * 40
    drive.busy.add("busy.bin")
    stall_arrived, busy_refused, held = threading.Event(), threading.Event(), threading.Event()
    drive.on_arrival = lambda name, first: stall_arrived.set() if name == "stall.bin" else None
    drive.on_refused = lambda name, first: busy_refused.set()
    drive.gate = lambda name, first: held if name in ("stall.bin", "busy.bin") else None
    stall_call = host.send("start_copy", copy_args([item("stall.bin", 40, out)], 2, 4, False))
    busy_call = host.send("start_copy", copy_args([item("busy.bin", 40, out)], 1, 40, False))
    stall_arrived.wait()
    busy_refused.wait()
    host.until_answer(host.send("cancel_transfers", {}))
    stall_events, stall_answer = host.until_answer(stall_call, bound=20)
    busy_events, busy_answer = host.until_answer(busy_call, bound=20)
    still_held = not held.is_set()
    held.set()
    for what, answer, name in (("a stalled server", stall_answer, "stall.bin"),
                               ("a Retry-After wait", busy_answer, "busy.bin")):
        check(f"a cancelled job answers at once despite {what}",
              answer is not None and answer.get("ok") == 0 and still_held, answer)
        check(f"nothing of the job cancelled during {what} lands",
              not os.path.exists(os.path.join(out, name)) and not partials(out)
              and not any(json.loads(e)["status"] in ("done", "error") for e in stall_events + busy_events),
              (partials(out), stall_events + busy_events))
    with drive.lock:
        busy_requests = sum(1 for name, _ in drive.requests if name == "busy.bin")
    check("a dropped retry wait sends no retry", busy_requests == 1, busy_requests)
    drive.busy.discard("busy.bin")
    no_gates()

    # A cancel sent as soon as a file's last bytes are reported written, while the file's last
    # step may be running: the old file is archived under the first free name, and 2000 names
    # already taken make that step long. Whatever the destination and the archive hold when
    # the cancel has answered stays so, and the file is reported as it ended ("done" only if
    # it landed).
    race = os.path.join(out, "race")
    os.makedirs(race)
    late, misreported = [], []
    for trial in range(5):
        name = f"r{trial}.bin"
        drive.files[name] = b"new bytes"
        dest, first_free = os.path.join(race, name), os.path.join(race, f"r{trial}_2001")
        with open(dest, "wb") as f:
            f.write(b"old")
        for ver in range(1, 2001):
            open(os.path.join(race, f"r{trial}_{ver}"), "wb").close()

        def state(dest=dest, first_free=first_free):
            return tuple(open(p, "rb").read() if os.path.exists(p) else None for p in (dest, first_free))

        cancel_call, at_answer = [], []

        def cancel_when_written(payload, name=name, cancel_call=cancel_call):
            if (payload["remote_path"] == "/" + name and payload["status"] == "downloading"
                    and payload["transferred"] == 9 and not cancel_call):
                cancel_call.append(host.send("cancel_transfers", {}))

        def note_state(msg, cancel_call=cancel_call, at_answer=at_answer, state=state):
            if cancel_call and msg.get("id") == cancel_call[0]:
                at_answer.append(state())

        events, answer = start_copy(host, [item(name, 9, race, archive=True, replace=True)], 1, 16, False,
                                    tpl="{name}_{ver}",
                                    on_event=cancel_when_written, on_answer=note_state)
        if cancel_call and not at_answer:
            host.until_answer(cancel_call[0])
            at_answer.append(None)  # answered after the copy: nothing to compare
        final = state()
        if not at_answer or at_answer[0] not in (None, final):
            late.append((name, at_answer, final))
        done = any(json.loads(e)["status"] == "done" for e in events)
        if done != (final == (b"new bytes", b"old")) or answer.get("ok") != 0:
            misreported.append((name, final, done, answer))
    check("no file lands or is archived after the cancel has answered", not late, late)
    check("a file that landed before the cancel is reported done, and only such a file", not misreported,
          misreported)
    check("no partial file remains after the races", not partials(race), partials(race))
    no_gates()

    # The default template with clip.mov and clip.mp4 in one job keeps both old versions.
    drive.files["clip.mov"], drive.files["clip.mp4"] = b"new mov", b"new mp4"
    for name in ("clip.mov", "clip.mp4"):
        with open(os.path.join(out, name), "wb") as f:
            f.write(b"old " + name[-3:].encode())
    events, answer = start_copy(host, [item("clip.mov", 7, out, archive=True, replace=True),
                                       item("clip.mp4", 7, out, archive=True, replace=True)], 1, 16, False)
    archive = os.path.join(out, "_Archive")
    kept = sorted(open(os.path.join(archive, n), "rb").read() for n in os.listdir(archive)) if os.path.isdir(archive) else []
    check("both replaced files are kept under their archive names", answer.get("ok") == 0 and kept == [b"old mov", b"old mp4"],
          (answer, os.listdir(archive) if os.path.isdir(archive) else None))

    # A server that ignores Range past byte 0 is caught by the status line, before the
    # whole file's body is read.
    drive.files["whole.bin"] = os.urandom(3 * 1024 * 1024)
    drive.ignores_range.add("whole.bin")
    events, answer = start_copy(host, [item("whole.bin", 3 * 1024 * 1024, out)], 1, 1024 * 1024, False)
    check("a 200 past byte 0 fails the file with 'Range ignored'",
          answer.get("ok") == 1 and json.loads(events[-1])["message"]
          == "provider API error: range request returned the full file (Range ignored)"
          and not partials(out) and not os.path.exists(os.path.join(out, "whole.bin")), events[-1:])

    # A failed copy with archive set leaves the old file in place and archives nothing.
    with open(os.path.join(out, "gone.mov"), "wb") as f:
        f.write(b"keep me")
    archived_before = sorted(os.listdir(archive))
    events, answer = start_copy(host, [item("gone.mov", 7, out, archive=True, replace=True)], 1, 16, False)
    check("a 404 with archive set leaves the destination as it was and archives nothing",
          answer.get("ok") == 1 and open(os.path.join(out, "gone.mov"), "rb").read() == b"keep me"
          and sorted(os.listdir(archive)) == archived_before, (answer, os.listdir(archive)))

    # Refused destinations fail their file with an i/o error before the disk is touched.
    bad = {"remote_path": "/ten.bin", "id": None, "size": 10, "content_hash": None,
           "dest_path": os.path.join(out, "sub", "..", "..", "escaped.bin"), "archive": False}
    events, answer = start_copy(host, [bad], 1, 16, False)
    check("a destination with '..' fails the file with an i/o error",
          answer.get("ok") == 1 and json.loads(events[-1])["message"].startswith("i/o error: ")
          and not os.path.exists(os.path.join(os.path.dirname(out), "escaped.bin")), events)

    drive.files["x.mov.quarlane-part"] = b"0123456789"
    asked = len(drive.requests)
    events, answer = start_copy(host, [item("x.mov.quarlane-part", 10, out)], 1, 16, False)
    part_dest = os.path.join(out, "x.mov.quarlane-part")
    check("a destination named like a partial file fails with an i/o error, counted",
          answer.get("ok") == 1 and events[-1] == event(
              "/x.mov.quarlane-part", 0, 10, "error", "idle",
              "i/o error: destination name ends with .quarlane-part: " + part_dest)
          and not os.path.exists(part_dest) and len(drive.requests) == asked, (answer, events))

    # A host killed mid-copy leaves its partial file behind; the next copy into that folder
    # deletes it at once, fresh as it is, while the partial file of another host that is
    # still copying stays. Both copies hold every range after the first at a gate.
    shared = os.path.join(out, "shared")
    os.makedirs(shared)
    drive.files["cut.bin"], drive.files["live.bin"] = b"k" * 40, b"l" * 40
    held = {"cut.bin": threading.Event(), "live.bin": threading.Event()}
    drive.gate = lambda name, first: held.get(name) if first > 0 else None
    doomed, live = Host(), Host()
    doomed.send("start_copy", copy_args([item("cut.bin", 40, shared)], 1, 4, False))
    live_call = live.send("start_copy", copy_args([item("live.bin", 40, shared)], 1, 4, False))
    for h in (doomed, live):
        until_event(h, lambda p: p["status"] == "downloading" and p["transferred"] == 4)
    doomed.proc.kill()
    doomed.proc.wait(timeout=60)
    held["cut.bin"].set()
    left = sorted(os.path.basename(p) for p in partials(shared))
    events, answer = start_copy(host, [item("ten.bin", 10, shared)], 1, 16, False)
    after = sorted(os.path.basename(p) for p in partials(shared))
    check("a killed host's fresh partial file is deleted by the next copy into its folder",
          len(left) == 2 and answer.get("ok") == 0 and len(after) == 1 and after[0].startswith("live.bin."),
          (left, after, answer))
    held["live.bin"].set()
    _, live_answer = live.until_answer(live_call)
    check("the partial file of a host still copying is kept and completes",
          live_answer.get("ok") == 0 and open(os.path.join(shared, "live.bin"), "rb").read() == b"l" * 40
          and not partials(shared), (live_answer, partials(shared)))
    live.close()
    no_gates()

    host.close()

# A job over more folders than the host may hold descriptors completes: 1,500 folders, each
# its own chosen folder, at a limit of 1,024, with a few files of bytes among the empty ones.
with tempfile.TemporaryDirectory() as out:
    host = Host(descriptors=1024)
    many = []
    for i in range(1500):
        size = 5 if i % 100 == 0 else 0
        if size:
            drive.files[f"m{i}.bin"] = b"bytes"
        many.append(item(f"m{i}.bin", size, os.path.join(out, f"d{i}")))
    events, answer = start_copy(host, many, 2, 16, False)
    errors = [json.loads(e)["message"] for e in events if json.loads(e)["status"] == "error"]
    check("a job of 1,500 folders completes at a limit of 1,024 descriptors",
          answer.get("ok") == 0 and not errors
          and all(os.path.getsize(os.path.join(out, f"d{i}", f"m{i}.bin")) == (5 if i % 100 == 0 else 0)
                  for i in range(1500)), (answer, errors[:3], len(errors)))
    host.close()
    for i in range(0, 1500, 100):
        del drive.files[f"m{i}.bin"]

# Ranges are written as they arrive, so the host's peak memory does not follow the chunk
# size: a 256 MiB file copied with 4 MiB and with 64 MiB chunks, each by a fresh host.
# Holding even one 64 MiB range would show; the margin leaves room for the few MiB that
# thread arenas and stacks add or not from one run to the next.
drive.files["big.bin"] = os.urandom(256 * 1024 * 1024)
peaks = {}
for chunk_mib in (4, 64):
    with tempfile.TemporaryDirectory() as out:
        host = Host()
        events, answer = start_copy(host, [item("big.bin", len(drive.files["big.bin"]), out)], 8,
                                    chunk_mib * 1024 * 1024, False)
        peaks[chunk_mib] = host.peak_memory_kib()
        copied = answer.get("ok") == 0 and open(os.path.join(out, "big.bin"), "rb").read() == drive.files["big.bin"]
        check(f"a 256 MiB file arrives whole with {chunk_mib} MiB chunks", copied, answer)
        host.close()
print(f"peak memory: {peaks[4]} KiB with 4 MiB chunks, {peaks[64]} KiB with 64 MiB chunks")
# A sanitized host keeps freed memory in quarantine and shadow maps, so its peak says
# nothing of what the copy holds.
if "ASAN_OPTIONS" in os.environ or "TSAN_OPTIONS" in os.environ:
    print("skipped: peak memory of a sanitized host")
else:
    check("peak memory does not grow with the chunk size", abs(peaks[64] - peaks[4]) < 32 * 1024,
          f"VmHWM {peaks[4]} KiB with 4 MiB chunks, {peaks[64]} KiB with 64 MiB chunks")
del drive.files["big.bin"]

server.shutdown()
sys.exit(1 if failures else 0)
