#!/usr/bin/env python3
"""A loopback stand-in for a distant server: answers every request after a fixed delay and
records how many requests were in flight at once. Serves the OneDrive token endpoint
("/token") and file contents behind the OneDrive download path
("/me/drive/root:/<name>:/content"), with Range support. The contents of a file are
pseudo-random bytes made from its name; only names given with --file exist.
"GET /stats" answers {"peak", "mean", "requests", "seconds"} since the last "GET /reset":
the most and the time-weighted mean of content requests in flight (from the end of the
request's head to the end of its answer, over the span from the first request to the last
answer), the number of content requests and that span, and the connections accepted.
Stats requests are not delayed. Like a thread-per-connection server (cpp-httplib, which
the tests' fake servers use), it can serve at most --workers connections at once (the
others wait to be taken), closes an idle connection after --idle-secs and a connection
after --max-requests requests (0: no limit).
Usage: delay_server.py --port N --delay-ms D [--workers W] [--max-requests M] [--idle-secs S]
                       --file NAME=SIZE [--file ...]"""
import argparse
import asyncio
import hashlib
import json
import re
import time
import urllib.parse


class InFlight:
    def __init__(self):
        self.reset()

    def reset(self):
        self.now = 0
        self.peak = 0
        self.requests = 0
        self.first = None
        self.last = None
        self.area = 0.0  # integral of the count over time
        self.since = None
        self.connections = 0

    def _advance(self):
        t = time.monotonic()
        if self.since is not None:
            self.area += self.now * (t - self.since)
        self.since = t
        return t

    def start(self):
        t = self._advance()
        if self.first is None:
            self.first = t
        self.now += 1
        self.requests += 1
        self.peak = max(self.peak, self.now)

    def end(self):
        self.last = self._advance()
        self.now -= 1

    def stats(self):
        span = (self.last - self.first) if self.first is not None and self.last is not None else 0.0
        return {"peak": self.peak, "mean": round(self.area / span, 2) if span > 0 else 0.0,
                "requests": self.requests, "seconds": round(span, 3), "connections": self.connections}


def contents(name, size):
    out = bytearray()
    block = 0
    while len(out) < size:
        out += hashlib.sha256(f"{name}/{block}".encode()).digest() * 64
        block += 1
    return bytes(out[:size])


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--delay-ms", type=float, required=True)
    parser.add_argument("--workers", type=int, default=0)
    parser.add_argument("--max-requests", type=int, default=0)
    parser.add_argument("--idle-secs", type=float, default=5.0)
    parser.add_argument("--file", action="append", default=[])
    args = parser.parse_args()
    files = {}
    for entry in args.file:
        name, size = entry.rsplit("=", 1)
        files[name] = contents(name, int(size))
    delay = args.delay_ms / 1000.0
    counts = InFlight()
    content_path = re.compile(r"^/me/drive/root:/(.+):/content$")

    async def answer(writer, status, reason, body, headers=()):
        head = [f"HTTP/1.1 {status} {reason}", f"Content-Length: {len(body)}"] + list(headers)
        writer.write(("\r\n".join(head) + "\r\n\r\n").encode() + body)
        await writer.drain()

    workers = asyncio.Semaphore(args.workers) if args.workers > 0 else None

    async def serve(reader, writer):
        counts.connections += 1
        if workers:
            await workers.acquire()
        served = 0
        try:
            while True:
                try:
                    head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), args.idle_secs)
                except asyncio.TimeoutError:
                    break
                lines = head.decode("latin-1").split("\r\n")
                method, target, _ = lines[0].split(" ", 2)
                headers = {}
                for line in lines[1:]:
                    if ":" in line:
                        k, v = line.split(":", 1)
                        headers[k.strip().lower()] = v.strip()
                length = int(headers.get("content-length", "0"))
                if length:
                    await reader.readexactly(length)
                path = urllib.parse.unquote(target.split("?", 1)[0])
                if path == "/stats":
                    await answer(writer, 200, "OK", json.dumps(counts.stats()).encode(),
                                 ["Content-Type: application/json"])
                    continue
                if path == "/reset":
                    counts.reset()
                    await answer(writer, 200, "OK", b"{}", ["Content-Type: application/json"])
                    continue
                if path == "/token":
                    await asyncio.sleep(delay)
                    await answer(writer, 200, "OK",
                                 b'{"access_token":"bench","token_type":"Bearer","expires_in":3600}',
                                 ["Content-Type: application/json"])
                    continue
                match = content_path.match(path)
                data = files.get(match.group(1).lstrip("/")) if match else None
                if data is None:
                    await asyncio.sleep(delay)
                    await answer(writer, 404, "Not Found", b"")
                    continue
                served += 1
                last_one = 0 < args.max_requests <= served
                closing = ["Connection: close"] if last_one else []
                counts.start()
                try:
                    await asyncio.sleep(delay)
                    ranged = re.match(r"^bytes=(\d+)-(\d*)$", headers.get("range", ""))
                    if ranged:
                        first = int(ranged.group(1))
                        last = min(int(ranged.group(2)) if ranged.group(2) else len(data) - 1, len(data) - 1)
                        await answer(writer, 206, "Partial Content", data[first:last + 1],
                                     [f"Content-Range: bytes {first}-{last}/{len(data)}"] + closing)
                    else:
                        await answer(writer, 200, "OK", data, closing)
                finally:
                    counts.end()
                if last_one:
                    break
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            if workers:
                workers.release()
            writer.close()

    server = await asyncio.start_server(serve, "127.0.0.1", args.port, backlog=256)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
