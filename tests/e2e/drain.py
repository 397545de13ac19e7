#!/usr/bin/env python3
"""Graceful stop of the real executable on SIGTERM and SIGINT, with curl and raw sockets.

Usage: drain.py BACKEND_SERVER. Runs on port 4444 of the network namespace it is started in
(see run-isolated.sh). Exits 1 on the first failed check, with the server's output.
"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zlib

from support.checks import Failure, check
from support.source_bounds import bound
from support.waiting import accepts, wait_until

SERVER = os.path.abspath(sys.argv[1])
GRACE = bound("kDrainGrace")  # seconds
# Seconds a container platform commonly waits after SIGTERM before it kills (Kubernetes'
# default termination grace period; the systemd unit in examples/ waits as long): a drain
# must have ended by then, or the requests it protects are cut anyway.
KILLED_AFTER = 30
# How far the exit may lie from the grace bound: a loaded machine delays the exit a little,
# never by seconds, and a bound moved by more than this is a different bound.
GRACE_SLACK = 2
BIG_SIZE = 64 << 20
LOG_LINE = re.compile(rb"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .+\n")
STARTUP = b"What's good bitches!\nServer is up and running on :4444\n"

root = tempfile.mkdtemp(prefix="drain-")
dist = os.path.join(root, "frontend", "dist")
os.makedirs(os.path.join(root, "backend"))
os.makedirs(dist)
BIG = os.urandom(BIG_SIZE)
with open(os.path.join(dist, "big.bin"), "wb") as f:
    f.write(BIG)
SMALL = b"<!doctype html><p>hello</p>\n"
with open(os.path.join(dist, "small.txt"), "wb") as f:
    f.write(SMALL)


def connect():
    return socket.create_connection(("127.0.0.1", 4444), timeout=10)


started_servers = []


class Server:
    def __init__(self, prefix=()):
        started_servers.append(self)
        self.process = subprocess.Popen([*prefix, SERVER], cwd=os.path.join(root, "backend"),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check(wait_until(lambda: accepts("127.0.0.1", 4444), 10), "not listening after start-up")

    def signal(self, number, pid=None):
        os.kill(pid or self.process.pid, number)

    def wait(self, seconds):
        """Exit status within `seconds`, or None (the process is then killed)."""
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None

    def alive(self):
        return self.process.poll() is None

    def finish(self):
        if self.alive():
            self.process.kill()
            self.process.wait()
        return self.process.stdout.read(), self.process.stderr.read()


def curl_download(rate):
    """A rate-limited curl download of big.bin, returned once its first bytes have arrived:
    a busy machine may start curl later than the test's next step."""
    path = os.path.join(root, "download.bin")
    if os.path.exists(path):
        os.unlink(path)
    process = subprocess.Popen(["curl", "-sS", "--max-time", "60", "--limit-rate", rate,
                                "-o", path, "-w", "%{http_code}",
                                "http://127.0.0.1:4444/big.bin"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 10),
          "the download did not start")
    return process, path


def check_download(process, path):
    out, err = process.communicate(timeout=60)
    check(process.returncode == 0, f"curl exit {process.returncode}: {err!r}")
    check(out == b"200", f"curl status {out!r}")
    with open(path, "rb") as f:
        got = f.read()
    check(len(got) == BIG_SIZE and zlib.crc32(got) == zlib.crc32(BIG),
          f"download has {len(got)} bytes or a wrong CRC")


def read_until_closed(sock, seconds):
    sock.settimeout(seconds)
    data = bytearray()
    while chunk := sock.recv(1 << 20):
        data += chunk
    return bytes(data)


def split_response(data):
    """(head, body, rest) of one response framed by Content-Length."""
    end = data.index(b"\r\n\r\n") + 4
    head = data[:end]
    length = int(re.search(rb"\r\nContent-Length: (\d+)\r\n", head).group(1))
    return head, data[end:end + length], data[end + length:]


def check_quiet_exit(server, status):
    out, err = server.finish()
    check(status == 0, f"exit status {status}")
    check(out == STARTUP, f"standard output {out!r}")
    check(LOG_LINE.fullmatch(err) is not None, f"standard error is not one log line: {err!r}")


def slow_download_finishes_idle_connection_closes_at_once():
    server = Server()
    idle = connect()
    idle.sendall(b"GET /small.txt HTTP/1.1\r\nHost: t\r\n\r\n")
    answer = b""
    while not answer.endswith(SMALL):
        answer += idle.recv(4096)
    check(b"Connection: close" not in answer, "the first answer already closes")
    download, path = curl_download("16M")  # about 4 s
    server.signal(signal.SIGTERM)
    # The idle connection is closed while the download still runs, not when the process ends.
    check(read_until_closed(idle, 5) == b"", "the idle connection got bytes")
    check(server.alive(), "the process ended before the download")
    check(wait_until(lambda: not accepts("127.0.0.1", 4444), 5), "still accepting after SIGTERM")
    check_download(download, path)
    check_quiet_exit(server, server.wait(GRACE + 10))


def request_during_drain_is_answered_with_connection_close():
    server = Server()
    sock = connect()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 10)
    sock.sendall(b"GET /big.bin HTTP/1.1\r\nHost: t\r\n\r\n")
    received = sock.recv(1 << 20)
    server.signal(signal.SIGTERM)
    time.sleep(0.5)
    # The second request arrives while the first answer is still being sent.
    sock.sendall(b"GET /small.txt HTTP/1.1\r\nHost: t\r\n\r\n")
    received += read_until_closed(sock, 20)
    head, body, rest = split_response(received)
    check(head.startswith(b"HTTP/1.1 200 OK\r\n") and b"Connection: close" not in head,
          f"first answer {head!r}")
    check(body == BIG, "the first answer's body differs")
    head, body, rest = split_response(rest)
    check(head.startswith(b"HTTP/1.1 200 OK\r\n") and b"\r\nConnection: close\r\n" in head,
          f"second answer {head!r}")
    check(body == SMALL and rest == b"", f"second body {body!r}, then {rest!r}")
    check_quiet_exit(server, server.wait(10))


def stalled_reader(server):
    sock = connect()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 << 10)
    sock.sendall(b"GET /big.bin HTTP/1.1\r\nHost: t\r\n\r\n")
    sock.recv(1)
    return sock


def grace_bound_ends_a_client_that_never_reads():
    server = Server()
    sock = stalled_reader(server)
    started = time.monotonic()
    server.signal(signal.SIGTERM)
    check(server.wait(GRACE - GRACE_SLACK) is None,
          f"exited before {GRACE - GRACE_SLACK} s while a response was still being sent")
    status = server.wait(2 * GRACE_SLACK)
    seconds = time.monotonic() - started
    check(status is not None, f"still running {seconds:.1f} s after SIGTERM (grace {GRACE} s)")
    check(seconds < KILLED_AFTER, f"exited {seconds:.1f} s after SIGTERM: a platform that "
          f"kills after {KILLED_AFTER} s would have cut the drain")
    check_quiet_exit(server, status)
    sock.close()


def second_signal_exits_at_once():
    server = Server()
    sock = stalled_reader(server)
    server.signal(signal.SIGTERM)
    time.sleep(0.5)
    server.signal(signal.SIGINT)
    check_quiet_exit(server, server.wait(5))
    sock.close()


def pid_1_drains_and_exits_0():
    server = Server(("unshare", "--pid", "--fork", "--kill-child", "--mount-proc"))
    with open(f"/proc/{server.process.pid}/task/{server.process.pid}/children") as f:
        child = int(f.read().split()[0])
    with open(f"/proc/{child}/status") as f:
        nspid = re.search(r"NSpid:\s+(.*)", f.read()).group(1).split()
    check(nspid[-1] == "1", f"not PID 1 of its namespace: NSpid {nspid}")
    download, path = curl_download("32M")  # about 2 s
    server.signal(signal.SIGTERM, child)
    check_download(download, path)
    check_quiet_exit(server, server.wait(GRACE + 10))


CASES = [
    slow_download_finishes_idle_connection_closes_at_once,
    request_during_drain_is_answered_with_connection_close,
    grace_bound_ends_a_client_that_never_reads,
    second_signal_exits_at_once,
    pid_1_drains_and_exits_0,
]

failed = 0
only = sys.argv[2:]
for case in CASES:
    if only and case.__name__ not in only:
        continue
    started = time.monotonic()
    try:
        case()
        print(f"ok   {case.__name__} ({time.monotonic() - started:.1f} s)", flush=True)
    except (Failure, OSError, subprocess.SubprocessError, ValueError, AttributeError) as error:
        failed += 1
        print(f"FAIL {case.__name__}: {type(error).__name__}: {error}", flush=True)
    # Whatever a failed case left running ends here, before the next one takes the port.
    for server in started_servers:
        server.finish()
    started_servers.clear()
subprocess.run(["rm", "-rf", root])
sys.exit(1 if failed else 0)
