"""Bounded waits shared by the scripts that drive the real executable."""
import socket
import time


def wait_until(predicate, seconds):
    """Polls `predicate` until it holds or `seconds` pass; returns its last value."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


def accepts(host, port):
    """True when a TCP connection to host:port succeeds within a second."""
    try:
        socket.create_connection((host, port), timeout=1).close()
        return True
    except OSError:
        return False
