"""For the benchmark scripts that start a server on its fixed port: a private network
namespace of their own, and a wait for the server to listen."""
import os
import socket
import sys
import time


def enter(argv, marker):
    """Runs this script again as root of a new user and network namespace, unless `marker`
    (an environment variable) says it already is there."""
    if os.environ.get(marker) == "1":
        return
    os.execvp("unshare", ["unshare", "--map-root-user", "--net", "env", f"{marker}=1",
                          sys.executable, *argv])


def accepts():
    try:
        socket.create_connection(("127.0.0.1", 4444), timeout=1).close()
        return True
    except OSError:
        return False


def wait_for_server(seconds=10):
    deadline = time.monotonic() + seconds
    while not accepts() and time.monotonic() < deadline:
        time.sleep(0.05)
