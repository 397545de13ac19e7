#!/usr/bin/env python3
"""Soak test of the real backend-server: two equal phases of keep-alive traffic in a fixed
request mix, every response checked, with short-lived clients that close or reset
mid-response alongside. After each phase the server must hold no connection or file more
than at its start; its resident memory must not grow from the first phase to the second
beyond allocator noise (the first phase absorbs warm-up). Standard library only. Run through
run.sh, which gives it a private network namespace and a temporary directory.

usage: soak.py <backend-server> <requests> <connections> <temporary-directory>
"""

import asyncio
import ctypes
import email.utils
import os
import resource
import signal
import socket
import struct
import subprocess
import sys
import time
import zlib

HOST = "127.0.0.1"
PORT = 4444
MTIME = 1_000_000_000  # every file's modification time, so Last-Modified is known
TIMEOUT = float(os.environ.get("SOAK_TIMEOUT", "240"))  # seconds for the whole run
PORT_WAIT = 10.0  # for the server to open its port
CLOSE_WAIT = 15.0  # for the server to close every connection after a phase
SETTLE = 1.0  # before memory is read
# One short-lived client that goes away mid-response per this many keep-alive requests: a
# fixed share, so every run (fast or slow machine) exercises the server the same way.
SHORT_LIVED_EVERY = 400
STUCK = 10.0  # longest a short-lived client waits for the server
RSS_GROWTH = 0.10  # allowed growth of the second phase over the first, plus RSS_SLACK_KIB
RSS_SLACK_KIB = 2048
# What a sanitizer build writes when it finds an error (it may not stop the process).
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                     "runtime error:")
BIG_SIZE = 200 * 1024
GIVE_UP = 1000  # failures after which a phase stops: the verdict is clear by then
OUTPUT_LINES = 40  # of the server's output shown on failure

ACCEPTED = b'{"message":"*********************"}\n'


class Failed(Exception):
    """The run cannot go on (server dead, port never opened, time up)."""


def log(text):
    print(text, flush=True)


# --- the front-end layout ---------------------------------------------------------------

def deterministic_bytes(size, seed):
    out = bytearray(size)
    state = seed
    for i in range(size):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out[i] = state >> 16 & 0xFF
    return bytes(out)


def write_layout(root):
    """Creates backend/ and frontend/dist/; returns {url path: file bytes}."""
    dist = os.path.join(root, "frontend", "dist")
    files = {
        "index.html": b"<!doctype html><title>soak</title><p>hello</p>\n",
        "app.js": b"export const answer = 42;\n" * 40,
        "style.css": b"body { margin: 0; }\n" * 25,
        "big.bin": deterministic_bytes(BIG_SIZE, 20240601),
        "docs/a.txt": b"first document\n",
        "docs/b.txt": b"second document\n" * 100,
        "docs/inner/c.txt": b"third\n",
    }
    os.makedirs(os.path.join(root, "backend"), exist_ok=True)
    for name, content in files.items():
        path = os.path.join(dist, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    for directory, _, names in os.walk(dist):
        for name in names + ["."]:
            os.utime(os.path.join(directory, name), (MTIME, MTIME))
    return {"/" + name: content for name, content in files.items()}


# --- what is sent and what must come back -----------------------------------------------

class Expect:
    """One request and the exact answer it must get (the Date field aside)."""

    __slots__ = ("name", "request", "status", "body", "crc", "fields", "named", "absent")

    def __init__(self, name, request, status, body, fields=(), named=(), absent=()):
        """`fields` must be in the head whole, `named` with any value, `absent` not at all."""
        self.name = name
        self.request = request
        self.status = status
        self.body = body
        self.crc = zlib.crc32(body)
        self.fields = tuple(b"\r\n" + f + b"\r\n" for f in fields)
        self.named = tuple(b"\r\n" + n + b": " for n in named)
        self.absent = tuple(b"\r\n" + n + b":" for n in absent)

    def check(self, head, body):
        """Returns None when `head` and `body` are what was expected, else why not."""
        status = int(head[9:12]) if head[:9] == b"HTTP/1.1 " and head[9:12].isdigit() else 0
        if status != self.status:
            return f"status {status}, expected {self.status}: {head[:200]!r}"
        if len(body) != len(self.body) or zlib.crc32(body) != self.crc:
            return f"body of {len(body)} bytes differs from the expected {len(self.body)}"
        for field in self.fields + self.named:
            if field not in head:
                return f"missing {field.strip()!r} in {head[:400]!r}"
        for field in self.absent:
            if field in head:
                return f"unexpected {field.strip()!r} in {head[:400]!r}"
        if b"\r\nConnection: close\r\n" in head:
            return "server closed a keep-alive connection"
        return None


def request(method, target, fields=b"", body=b""):
    length = b"Content-Length: %d\r\n" % len(body) if body or method == b"POST" else b""
    return (method + b" " + target + b" HTTP/1.1\r\nHost: soak\r\n" + fields + length +
            b"\r\n" + body)


def build_mix(files, listing):
    """The deterministic request mix; the connection with id k starts at position k."""
    modified = email.utils.formatdate(MTIME, usegmt=True).encode()
    validators = (b"Last-Modified: " + modified, b"Accept-Ranges: bytes")
    # A 304 repeats the tag (its value is not known here), not the metadata a cache keeps
    # from its stored answer.
    not_modified = {"named": (b"Etag",),
                    "absent": (b"Last-Modified", b"Accept-Ranges", b"Content-Type",
                               b"Content-Length")}
    big = files["/big.bin"]

    def get(target, content):
        return Expect("GET " + target, request(b"GET", target.encode()), 200, content,
                      validators + (b"Content-Length: %d" % len(content),))

    def ranged(first, last):
        part = big[first:last + 1]
        return Expect(f"GET /big.bin {first}-{last}",
                      request(b"GET", b"/big.bin", b"Range: bytes=%d-%d\r\n" % (first, last)),
                      206, part,
                      (b"Content-Range: bytes %d-%d/%d" % (first, last, len(big)),))

    post_ok = Expect("POST {}", request(b"POST", b"/handleValidity", body=b"{}"), 200, ACCEPTED,
                     (b"Content-Type: application/json",))
    mix = [
        post_ok,
        get("/", files["/index.html"]),
        Expect("OPTIONS", request(b"OPTIONS", b"/handleValidity"), 200, b"",
               (b"Access-Control-Allow-Origin: *", b"Content-Length: 0")),
        get("/app.js", files["/app.js"]),
        ranged(1000, 1999),
        Expect("GET /app.js If-Modified-Since",
               request(b"GET", b"/app.js", b"If-Modified-Since: " + modified + b"\r\n"),
               304, b"", **not_modified),
        post_ok,
        Expect("GET missing", request(b"GET", b"/no/such/file.txt"), 404, b"404 page not found\n"),
        get("/style.css", files["/style.css"]),
        Expect("PUT", request(b"PUT", b"/handleValidity"), 400, b"Method not allowed\n"),
        Expect("GET /docs/", request(b"GET", b"/docs/"), 200, listing,
               (validators[0], b"Content-Type: text/html; charset=utf-8")),
        post_ok,
        ranged(BIG_SIZE - 4096, BIG_SIZE - 1),
        get("/docs/b.txt", files["/docs/b.txt"]),
        Expect("POST malformed", request(b"POST", b"/handleValidity", body=b'{"a":[1,}'), 400,
               b"Invalid json input\n"),
        get("/big.bin", big),
        Expect("GET /style.css If-Modified-Since",
               request(b"GET", b"/style.css", b"If-Modified-Since: " + modified + b"\r\n"),
               304, b"", **not_modified),
        get("/docs/inner/c.txt", files["/docs/inner/c.txt"]),
        post_ok,
        ranged(0, 0),
    ]
    return mix


# --- the server process -------------------------------------------------------------------

def kill_with_parent():
    # The server must not outlive this process, however it ends.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Server:
    def __init__(self, path, root):
        self.served = os.path.realpath(os.path.join(root, "frontend", "dist")) + "/"
        self.log_path = os.path.join(root, "server.log")
        self.pid_path = os.path.join(root, "server.pid")
        with open(self.log_path, "wb") as log_file:
            self.process = subprocess.Popen([path], cwd=os.path.join(root, "backend"),
                                            stdin=subprocess.DEVNULL, stdout=log_file,
                                            stderr=subprocess.STDOUT,
                                            preexec_fn=kill_with_parent)
        self.pid = self.process.pid
        with open(self.pid_path, "w") as f:
            f.write(str(self.pid))

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        if self.alive():
            self.process.kill()
        self.process.wait()
        os.unlink(self.pid_path)

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def rss_kib(self):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise Failed("no VmRSS for the server")

    def descriptors(self):
        """(sockets, all open descriptors but the served files its loops keep open, those
        kept files by name with how often each is open) of the server."""
        sockets = total = 0
        kept = {}
        directory = f"/proc/{self.pid}/fd"
        for name in os.listdir(directory):
            try:
                target = os.readlink(os.path.join(directory, name))
            except FileNotFoundError:
                continue  # closed while we looked
            if target.startswith(self.served):
                kept[target] = kept.get(target, 0) + 1
                continue
            total += 1
            sockets += target.startswith("socket:")
        return sockets, total, kept


def sanitized(path):
    """Whether the executable carries a sanitizer runtime, whose own allocator (quarantine,
    shadow memory) makes its resident size say nothing about leaks."""
    with open(path, "rb") as f:
        data = f.read()
    return b"__asan_init" in data or b"__tsan_init" in data or b"__msan_init" in data


def port_answers():
    try:
        with socket.create_connection((HOST, PORT), timeout=1):
            return True
    except OSError:
        return False


def fetch(target):
    """One plain GET on its own connection: (status, body)."""
    with socket.create_connection((HOST, PORT), timeout=STUCK) as s:
        s.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: soak\r\nConnection: close\r\n\r\n")
        data = bytearray()
        while chunk := s.recv(65536):
            data += chunk
    head, _, body = bytes(data).partition(b"\r\n\r\n")
    return int(head[9:12]), body


# --- one phase of traffic -----------------------------------------------------------------

class Phase:
    """The requests of one phase: who sends which, what came back, when it is over."""

    def __init__(self, mix, total, big_request):
        self.mix = mix
        self.big_request = big_request
        self.total = total
        self.issued = 0
        self.answered = 0
        self.failures = 0
        self.failure_kinds = {}  # first words of a problem -> [count, first example]
        self.closed_mid_response = 0
        self.reset = 0
        self.done = asyncio.get_running_loop().create_future()
        # Set when the phase ends, however: cancellation alone is not enough to stop every
        # loop (asyncio.wait_for can swallow a cancellation that meets a completed read).
        self.stopped = False
        self.short_lived = set()  # short_lived_client tasks still running

    def take(self):
        """Claims the next request of the phase; False when there is none left."""
        if self.stopped or self.issued >= self.total:
            return False
        self.issued += 1
        if self.issued % SHORT_LIVED_EVERY == 0:
            task = asyncio.ensure_future(
                short_lived_client(self, self.issued // SHORT_LIVED_EVERY))
            self.short_lived.add(task)
            task.add_done_callback(self.short_lived.discard)
        return True

    def note_failure(self, problem):
        self.failures += 1
        kind = self.failure_kinds.setdefault(problem.split(":")[0], [0, problem])
        kind[0] += 1
        if self.failures == GIVE_UP and not self.done.done():
            self.done.set_result(None)

    def outcome(self, problem=None):
        """Records the answer (or the lack of one) to a request taken with take()."""
        self.answered += 1
        if problem is not None:
            self.note_failure(problem)
        if self.answered == self.total and not self.done.done():
            self.done.set_result(None)


class KeepAliveClient(asyncio.Protocol):
    """Sends one request at a time on one connection and checks each answer."""

    def __init__(self, phase, position):
        self.phase = phase
        self.position = position
        self.transport = None
        self.expect = None
        self.buffer = bytearray()
        self.head = None
        self.length = 0
        self.closed = asyncio.get_running_loop().create_future()

    def connection_made(self, transport):
        self.transport = transport
        self.send_next()

    def send_next(self):
        if not self.phase.take():
            self.expect = None
            self.transport.close()
            return
        self.expect = self.phase.mix[self.position % len(self.phase.mix)]
        self.position += 1
        self.transport.write(self.expect.request)

    def fail(self, problem):
        self.phase.outcome(f"{self.expect.name}: {problem}")
        self.expect = None
        self.transport.abort()  # framing can no longer be trusted

    def data_received(self, data):
        self.buffer += data
        while self.expect is not None:
            if self.head is None:
                end = self.buffer.find(b"\r\n\r\n")
                if end < 0:
                    if len(self.buffer) > 65536:
                        self.fail("no end of head in 64 KiB")
                    return
                self.head = bytes(self.buffer[:end + 4])
                del self.buffer[:end + 4]
                at = self.head.find(b"\r\nContent-Length: ")
                self.length = 0
                if at >= 0:
                    digits = self.head[at + 18:self.head.index(b"\r", at + 18)]
                    if not digits.isdigit():
                        self.fail(f"Content-Length {digits!r}")
                        return
                    self.length = int(digits)
            if len(self.buffer) < self.length:
                return
            body = bytes(self.buffer[:self.length])
            del self.buffer[:self.length]
            head, self.head = self.head, None
            problem = self.expect.check(head, body)
            if problem is not None:
                self.fail(problem)
                return
            self.phase.outcome()
            if self.buffer:
                self.fail(f"{len(self.buffer)} bytes after the answer")
                return
            self.send_next()
        if self.buffer:
            self.phase.note_failure(f"{len(self.buffer)} unrequested bytes")
            self.buffer.clear()
            self.transport.abort()

    def connection_lost(self, exc):
        if self.expect is not None:
            self.phase.outcome(f"{self.expect.name}: connection lost ({exc})")
            self.expect = None
        if not self.closed.done():
            self.closed.set_result(None)


async def keep_alive_slot(phase, slot):
    """One connection at a time, replaced if it fails, until the phase has its answers."""
    loop = asyncio.get_running_loop()
    position = slot
    while not phase.stopped and phase.issued < phase.total:
        client = KeepAliveClient(phase, position)
        try:
            await loop.create_connection(lambda: client, HOST, PORT)
        except OSError as error:
            if phase.take():
                phase.outcome(f"connect: {error}")
            await asyncio.sleep(0.01)
            continue
        await client.closed
        position = client.position


def abort_with_reset(writer):
    writer.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                               struct.pack("ii", 1, 0))
    writer.transport.abort()


async def short_lived_client(phase, n):
    """A client that leaves early: closing mid-response, or resetting mid-response, right
    after its request, or in the middle of the request head. It is no failure itself; the
    keep-alive clients and the final checks show whether it harmed the server."""
    mode = n % 4
    want = 1 + (n * 7919) % (BIG_SIZE - 1)  # response bytes read before leaving
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection(HOST, PORT), STUCK)
    except (OSError, asyncio.TimeoutError) as error:
        phase.note_failure(f"short-lived client could not connect: {error!r}")
        return
    try:
        writer.write(phase.big_request[:25] if mode == 3 else phase.big_request)
        await writer.drain()
        got = 0
        while mode < 2 and got < want:
            chunk = await asyncio.wait_for(reader.read(65536), STUCK)
            if not chunk:
                break
            got += len(chunk)
        if mode == 0:
            writer.close()  # unread bytes in our buffer: the kernel resets anyway
            phase.closed_mid_response += 1
        else:
            abort_with_reset(writer)
            phase.reset += 1
    except asyncio.TimeoutError:
        phase.note_failure(f"short-lived client got no answer within {STUCK:g} s")
        writer.transport.abort()
    except OSError:
        writer.transport.abort()  # the server may already have given up on it


async def watch(server):
    while server.alive():
        await asyncio.sleep(0.2)


async def run_phase(server, mix, requests, connections, deadline, big_request):
    phase = Phase(mix, requests, big_request)
    started = time.monotonic()
    slots = [asyncio.create_task(keep_alive_slot(phase, k)) for k in range(connections)]
    watchdog = asyncio.create_task(watch(server))
    problem = None
    try:
        await asyncio.wait([phase.done, watchdog], timeout=deadline - time.monotonic(),
                           return_when=asyncio.FIRST_COMPLETED)
        if watchdog.done():
            problem = f"backend-server died after {phase.answered} of {phase.total} answers"
        elif not phase.done.done():
            problem = f"time is up: {phase.answered} of {phase.total} answers"
        elif phase.failures >= GIVE_UP:
            problem = f"stopped after {phase.failures} failures"
    finally:
        watchdog.cancel()
        elapsed = time.monotonic() - started
        phase.stopped = True
        for task in slots:
            task.cancel()
        # The last short-lived clients finish on their own (each is bounded by STUCK).
        await asyncio.wait(slots + list(phase.short_lived), timeout=2 * STUCK)
    return phase, elapsed, problem


# --- the whole run ------------------------------------------------------------------------

def wait_for_connections_closed(server, baseline, deadline):
    """Waits until the server holds no more descriptors than right after it started, beside
    the served files each event loop keeps open: at most once per loop (one per core)."""
    limit = min(deadline, time.monotonic() + CLOSE_WAIT)
    while True:
        sockets, total, kept = server.descriptors()
        over = {name: count for name, count in kept.items() if count > os.cpu_count()}
        if over:
            return f"served files open more often than the server has loops: {over}"
        if sockets <= baseline[0] and total <= baseline[1]:
            return None
        if time.monotonic() > limit:
            return (f"server still holds {sockets - baseline[0]} connection(s) and "
                    f"{total - baseline[1] - (sockets - baseline[0])} other descriptor(s) "
                    f"{CLOSE_WAIT:g} s after the clients left")
        time.sleep(0.1)


def main(argv):
    server_path, requests, connections, root = argv[1], int(argv[2]), int(argv[3]), argv[4]
    deadline = time.monotonic() + TIMEOUT
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    files = write_layout(root)
    server = Server(server_path, root)
    problems = []
    try:
        port_deadline = time.monotonic() + PORT_WAIT
        while not port_answers():
            if not server.alive():
                raise Failed("backend-server exited before serving")
            if time.monotonic() > port_deadline:
                raise Failed(f"backend-server did not open port {PORT} within {PORT_WAIT:g} s")
            time.sleep(0.05)
        # The probe's connection must be gone before the baseline is taken: wait until two
        # looks a little apart agree.
        baseline = None
        for _ in range(20):
            time.sleep(0.1)
            previous, baseline = baseline, server.descriptors()
            if previous == baseline:
                break

        status, listing = fetch(b"/docs/")
        if status != 200 or not all(name in listing for name in (b"a.txt", b"b.txt", b"inner/")):
            raise Failed(f"directory listing: status {status}, body {listing[:300]!r}")
        mix = build_mix(files, listing)
        big_request = request(b"GET", b"/big.bin")

        rss = [server.rss_kib()]
        total_requests = total_failures = 0
        total_elapsed = 0.0
        for number in (1, 2):
            phase, elapsed, problem = asyncio.run(
                run_phase(server, mix, requests, connections, deadline, big_request))
            total_requests += phase.answered
            total_failures += phase.failures
            total_elapsed += elapsed
            log(f"phase {number}: requests {phase.answered}, failures {phase.failures}, "
                f"elapsed {elapsed:.1f} s, {phase.answered / elapsed:.0f} req/s; short-lived "
                f"clients: {phase.closed_mid_response} closed mid-response, "
                f"{phase.reset} reset")
            for count, example in sorted(phase.failure_kinds.values(), reverse=True)[:10]:
                log(f"  {count} failure(s) like: {example}")
            if problem is not None:
                raise Failed(f"phase {number}: {problem}")
            if (problem := wait_for_connections_closed(server, baseline, deadline)) is not None:
                problems.append(f"phase {number}: {problem}")
            time.sleep(SETTLE)
            rss.append(server.rss_kib())

        limit = int(rss[1] * (1 + RSS_GROWTH)) + RSS_SLACK_KIB
        log(f"total: requests {total_requests}, failures {total_failures}, elapsed "
            f"{total_elapsed:.1f} s, {total_requests / total_elapsed:.0f} req/s")
        judged = not sanitized(server_path)
        log(f"RSS KiB: before {rss[0]}, after phase 1 {rss[1]}, after phase 2 {rss[2]} " +
            (f"(limit {limit})" if judged else "(not judged: sanitizer build)"))
        if total_failures:
            problems.append(f"{total_failures} failed request(s)")
        if judged and rss[2] > limit:
            problems.append(f"server memory grew by {rss[2] - rss[1]} KiB from phase 1 to "
                            f"phase 2: more than {RSS_GROWTH:.0%} + {RSS_SLACK_KIB} KiB")
        if not server.alive():
            problems.append("backend-server died")
    except Failed as error:
        problems.append(str(error))
    finally:
        died = not server.alive()
        server.stop()
    reports = [marker for marker in SANITIZER_REPORTS if marker in server.output()]
    if reports:
        problems.append(f"the server's output holds sanitizer reports: {', '.join(reports)}")
    if problems:
        for problem in problems:
            log(f"FAIL: {problem}")
        if died:
            log(f"backend-server exited with status {server.process.returncode}")
        lines = server.output().rstrip().split("\n")
        if len(lines) > OUTPUT_LINES:
            lines[OUTPUT_LINES // 2:-OUTPUT_LINES // 2] = [
                f"[... {len(lines) - OUTPUT_LINES} more lines ...]"]
        log("backend-server output:\n" + "\n".join(lines))
        return 1
    log("PASS")
    return 0


if __name__ == "__main__":
    # A TERM (from run.sh's time limit or ctest) still stops the server and cleans up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    sys.exit(main(sys.argv))
