"""Idle keep-alive connections and the server's resident memory."""

import os
import select
import socket
import time

from .checks import read_response
from .processes import rss_kib
from .workloads import HOST


def _warm(server, req):
    """First-request allocations are not per connection: make them before measuring."""
    for _ in range(3):
        with socket.create_connection((HOST, server.port), timeout=10) as s:
            s.sendall(req)
            read_response(s)


def _open_idle(server, req, count, socks):
    """Opens count connections that each make one request; returns how many failed."""
    failed = 0
    for _ in range(count):
        try:
            s = socket.create_connection((HOST, server.port), timeout=10)
        except OSError:
            failed += 1
            continue
        socks.append(s)
        try:
            s.sendall(req)
            if read_response(s)[0] != b"200":
                failed += 1
        except OSError:
            failed += 1
    return failed


def _closed_by_server(socks):
    """A connection the server dropped reads as end-of-file (or an error) at once."""
    poller = select.poll()
    for s in socks:
        poller.register(s, select.POLLIN)
    closed = 0
    for fd, _ in poller.poll(0):
        try:
            if os.read(fd, 1) == b"":
                closed += 1
        except OSError:
            closed += 1
    return closed


def memory_probe(server, count):
    req = f"GET / HTTP/1.1\r\nHost: {HOST}:{server.port}\r\n\r\n".encode()
    _warm(server, req)
    time.sleep(0.5)
    before = rss_kib(server.pids())
    socks = []
    try:
        failed = _open_idle(server, req, count, socks)
        time.sleep(1.0)
        after = rss_kib(server.pids())
        closed = _closed_by_server(socks)
    finally:
        for s in socks:
            s.close()
    held = len(socks) - closed
    return {
        "connections": count,
        "held": held,
        "failed": failed,
        "closed_by_server": closed,
        "rss_before_kib": before,
        "rss_after_kib": after,
        "kib_per_conn": round((after - before) / held, 2) if held else None,
    }
