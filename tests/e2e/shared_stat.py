#!/usr/bin/env python3
"""Requests received together share one stat of their file, as the real executable runs.

Usage: shared_stat.py BACKEND_SERVER. Runs on port 4444 of the network namespace it is
started in (see run-isolated.sh). strace records the server's stat calls while one keep-alive
connection sends 16 GETs of one file in one write, which the server reads together: they make
one stat of the file, not one each. A GET sent after the file changed still gets the new
content. Exits 1 on the first failed check, 77 (skipped) without strace where a skip is
allowed (support/must_run.py).
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from support.checks import Failure, check
from support.must_run import must_run
from support.waiting import accepts, wait_until

SERVER = os.path.abspath(sys.argv[1])
BURST = 16
# The loop's sweep of its open files may stat the file once or twice meanwhile.
MOST_STATS = 3


def write_file(path, content):
    with open(path + ".next", "wb") as f:
        f.write(content)
    os.utime(path + ".next", (1_700_000_000, 1_700_000_000))
    os.replace(path + ".next", path)  # renamed over, as a deploy does


def read_answer(sock, pending):
    """One answer with a Content-Length body; returns (head, body, bytes after it)."""
    while b"\r\n\r\n" not in pending:
        chunk = sock.recv(65536)
        check(chunk, "the server closed the connection")
        pending += chunk
    head, rest = pending.split(b"\r\n\r\n", 1)
    length = next(int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")
                  if line.lower().startswith(b"content-length:"))
    while len(rest) < length:
        chunk = sock.recv(65536)
        check(chunk, "the server closed the connection mid-body")
        rest += chunk
    return head, rest[:length], rest[length:]


def get(sock, target, count=1):
    """Sends `count` GETs of `target` in one write; returns their bodies."""
    sock.sendall(f"GET {target} HTTP/1.1\r\nHost: h\r\n\r\n".encode() * count)
    bodies, pending = [], b""
    for _ in range(count):
        head, body, pending = read_answer(sock, pending)
        check(head.startswith(b"HTTP/1.1 200 OK\r\n"), f"GET {target}: {head[:40]!r}")
        bodies.append(body)
    return bodies


def stats_of(trace_path, name):
    """The stat calls of `name` in strace's output so far."""
    if not os.path.exists(trace_path):
        return 0
    with open(trace_path, errors="replace") as f:
        return sum(1 for line in f if "stat" in line and f'"{name}"' in line)


def main():
    if shutil.which("strace") is None:
        print("cannot run: strace is not installed (apt-get install strace)", flush=True)
        return 1 if must_run() else 77
    root = tempfile.mkdtemp(prefix="shared-stat-")
    dist = os.path.join(root, "frontend", "dist")
    os.makedirs(os.path.join(root, "backend"))
    os.makedirs(dist)
    page, other = os.path.join(dist, "page.txt"), os.path.join(dist, "other.txt")
    write_file(page, b"version 1\n")
    write_file(other, b"other\n")
    server = subprocess.Popen([SERVER], cwd=os.path.join(root, "backend"),
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    tracer = None
    trace = os.path.join(root, "trace")
    try:
        check(wait_until(lambda: accepts("127.0.0.1", 4444), 10), "the server did not start")
        sock = socket.create_connection(("127.0.0.1", 4444), timeout=10)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # The kernel turns receive stamping on shortly after the server asks for it.
        for _ in range(5):
            get(sock, "/page.txt")
            time.sleep(0.02)
        tracer = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=%%stat", "-o", trace,
                                   "-p", str(server.pid)], stderr=subprocess.DEVNULL)
        # Attached once a request is seen stating its file.
        def attached():
            get(sock, "/other.txt")
            return stats_of(trace, "../frontend/dist/other.txt") > 0

        check(wait_until(attached, 10), "strace saw no stat of other.txt")
        bodies = get(sock, "/page.txt", BURST)
        check(bodies == [b"version 1\n"] * BURST, f"burst answered {set(bodies)}")
        write_file(page, b"version 2\n")
        check(get(sock, "/page.txt") == [b"version 2\n"], "a change was not seen")
        time.sleep(0.2)
        tracer.send_signal(signal.SIGINT)
        tracer.wait(timeout=10)
        stats = stats_of(trace, "../frontend/dist/page.txt")
        # The burst's one stat and the one after the change.
        check(2 <= stats <= MOST_STATS + 1,
              f"{stats} stats of page.txt for {BURST} GETs received together and one after "
              "a change")
        print(f"ok: {BURST + 1} GETs, {stats} stats of their file")
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}", flush=True)
        if os.path.exists(trace):
            with open(trace, errors="replace") as f:
                print("".join(f.readlines()[-40:]))
        return 1
    finally:
        if tracer is not None and tracer.poll() is None:
            tracer.kill()
            tracer.wait()
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=25)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
